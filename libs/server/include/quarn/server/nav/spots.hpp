#pragma once
// Where walkers stand: approach spots beside a target, the work zones of a
// player, and candidate buildings around a point from the building grid.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn/core/vec.hpp"
#include "quarn/protocol/kinds.hpp"
#include "quarn/server/nav/nav_context.hpp"

namespace quarn::server::nav {

// A walkable point `distance` planet units from target, preferring the side
// the walker comes from (16 directions), else the first free spot around the
// target; none when neither finds walkable ground. No world lock needed.
std::optional<core::Vec3d> approach_spot(const NavContext& nav, const core::Vec3d& target, const core::Vec3d& from,
                                         double distance);

// Where worker number `index` of a building of `kind` at `position` with
// `heading` (radians) stands: the kind's listed work point, else a ring
// around its footprint spread over the kind's worker slots.
core::Vec3d work_spot(const NavContext& nav, const core::Vec3d& position, protocol::BuildingKind kind,
                      std::uint32_t index, float heading);

struct WorkZone {
  core::Vec3d centre;
  double radius = 0.0;  // planet units
};
inline constexpr double kTownHallZoneRadius = 140.0;
// A player's zones: the territory first when assigned, then a circle of 140
// around each town hall position (given in the player's building order),
// identical centres listed once.
std::vector<WorkZone> player_zones(const std::optional<WorkZone>& territory, std::span<const core::Vec3d> town_halls);

// Building-grid keys (626 cells per face edge) of a lattice of points 16
// planet units apart covering the radius and more, each key once in order of
// first visit.
std::vector<std::uint64_t> building_grid_keys_around(const core::Vec3d& centre, double radius);

// Candidate building ids around a point from a building grid (a map from
// 626-grid key to ids): whole cells, no distance test; an id filed under
// several cells is listed once per cell.
template <typename Grid>
std::vector<std::uint64_t> buildings_within_radius(const Grid& grid, const core::Vec3d& centre, double radius) {
  std::vector<std::uint64_t> ids;
  for (const std::uint64_t key : building_grid_keys_around(centre, radius)) {
    const auto it = grid.find(key);
    if (it != grid.end()) ids.insert(ids.end(), it->second.begin(), it->second.end());
  }
  return ids;
}

}  // namespace quarn::server::nav
