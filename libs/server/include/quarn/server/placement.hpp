#pragma once
// A player's building placement: the site rules in a fixed order (the first
// refusal goes back to the sender alone), then the site with its footprint
// blocked, its settlement, its builders, the clients in view told, and the
// units whose paths it cuts re-routed.

#include <cstdint>
#include <vector>

#include "quarn/protocol/kinds.hpp"
#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

// Outline points a placement may carry: the record travels in every
// building update, so its size stays far below a frame.
inline constexpr std::size_t kMaxSitePoints = 64;

struct Placement {
  protocol::BuildingKind kind = protocol::BuildingKind::Warehouse;
  Vec3d position{0.0};
  float heading = 0.0f;
  std::vector<Vec3d> points;
  std::vector<std::uint64_t> builders;  // villagers sent to build it
};

// Takes the world lock itself, several times; call without it.
void place_building_task(const WorldHandle& world, nav::NavContext& nav, const PlayerId& sender, Placement p);

}  // namespace quarn::server
