#pragma once
// The four planners of the villagers' jobs: where a unit works next
// (`plan_work`), which store it carries its goods to (`plan_unload`), where it
// fetches what a building needs (`plan_supply`) and how it reaches its
// construction site (`plan_site_trip`). Each takes the world lock only for a
// snapshot and a commit, searching paths between them without it, and
// commits only while the unit's wake-up generation is still `generation` (the
// one of the wake-up that led here): an order or any other event that took
// the unit over meanwhile wins. Called without the world lock, from any of the
// jobs step's threads.

#include <cstdint>

#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

void plan_work(const WorldHandle& world, const nav::NavContext& nav, std::uint64_t unit, std::uint64_t generation);
void plan_unload(const WorldHandle& world, const nav::NavContext& nav, std::uint64_t unit, std::uint64_t generation);
void plan_supply(const WorldHandle& world, const nav::NavContext& nav, std::uint64_t unit, std::uint64_t generation);
void plan_site_trip(const WorldHandle& world, const nav::NavContext& nav, std::uint64_t unit, std::uint64_t generation);

// Planet units around a unit searched for stores: the first ring, then the second.
inline constexpr double kStoreSearchNear = 96.0;
inline constexpr double kStoreSearchFar = 384.0;

}  // namespace quarn::server
