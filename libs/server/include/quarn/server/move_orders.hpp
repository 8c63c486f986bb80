#pragma once
// Move orders: the sender's units walk to a target. Paths are planned
// without the world lock (one per unit for small groups, one per cluster with
// shifted copies for large ones) within the client's path budget, then
// written into the world and pushed to the clients that see the units.

#include <cstdint>
#include <optional>
#include <vector>

#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/nav/spots.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

inline constexpr const char* kMoveRefused = "i popolani non escono dal territorio del loro villaggio";
inline constexpr const char* kMoveBudgetSpent = "troppi ordini di movimento: riprova tra poco";

// Groups up to this size get one path each; larger ones are clustered.
inline constexpr std::size_t kMaxClusters = 64;

struct MovableUnit {
  std::uint64_t id = 0;
  protocol::UnitKind kind = protocol::UnitKind::Villager;
  Vec3d position{0.0};
};

// A villager's zone: its capital's territory, or 140 around its Town Hall.
std::optional<nav::WorkZone> unit_home_zone(const WorldState& world, std::uint64_t unit);
// The sender's listed units whose zone (if any) holds the target, in order. World lock held.
std::vector<MovableUnit> movable_units(const WorldState& world, const PlayerId& sender,
                                       const std::vector<std::uint64_t>& ids, const Vec3d& target, double now);

// The whole order; takes the world lock itself. Call without it.
void move_order_task(const WorldHandle& world, const nav::NavContext& nav, const PlayerId& sender,
                     const std::vector<std::uint64_t>& ids, const Vec3d& target);

}  // namespace quarn::server
