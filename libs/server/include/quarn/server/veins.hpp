#pragma once
// Ore veins on the server: regenerated (or read from the disk cache) on every
// start by the "quarn-veins-gen" thread, published to the navigation data as
// points and installed in the world.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "quarn/core/veins.hpp"
#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

// Sets `vein_points` from the veins' positions (in list order) unless already set.
void build_vein_points(nav::NavContext& nav, const std::vector<core::Vein>& veins);

// Body of "quarn-veins-gen". Always publishes `vein_points`, with no points
// when there are no veins, so the navigation build never waits forever.
void vein_thread(const std::filesystem::path& atlas_dir, nav::NavContext& nav, const WorldHandle& world,
                 std::uint64_t seed);

}  // namespace quarn::server
