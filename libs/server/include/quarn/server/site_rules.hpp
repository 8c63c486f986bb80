#pragma once
// Where a building may stand: the territory, ground and clearance rules with
// their refusal texts, the farm yield of a site and the fine cells a
// footprint covers. Shared by placement and capital founding.

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "quarn/core/cube.hpp"
#include "quarn/protocol/kinds.hpp"
#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

using Refusal = std::optional<std::string_view>;

inline constexpr std::string_view kRefuseWalls = "Walls rise with the settlement, not by hand";
inline constexpr std::string_view kRefuseOutside = "Outside your territory";
inline constexpr std::string_view kRefuseForeign = "Another player's territory";
inline constexpr std::string_view kRefuseNearForeign = "Too close to another player's territory";
inline constexpr std::string_view kRefuseWater = "Cannot build on water";
inline constexpr std::string_view kRefuseRiver = "Cannot build on a river";
inline constexpr std::string_view kRefuseSlope = "Slope too steep";
inline constexpr std::string_view kRefuseTree = "There is a tree here";
inline constexpr std::string_view kRefuseNoWater = "Must stand near water";
inline constexpr std::string_view kRefuseVein = "There is a mineral vein here";
inline constexpr std::string_view kRefuseBuilding = "Too close to another building";

// Minimum distance of a Town Hall from another player's territory centre.
inline constexpr double kTerritorySpacing = 560.0;

// World lock held. Walls are never placed by hand; other kinds stand in the
// player's zones; a Town Hall stays out of, and 560 away from, others' territories.
Refusal check_site_territory(const WorldState& world, const PlayerId& player, protocol::BuildingKind kind,
                             const Vec3d& n);

// No world lock. Water, river, slope, trees (those in `felled` no longer
// stand) and, for a pier, water nearby.
Refusal check_site_ground(const nav::NavContext& nav, std::uint64_t seed, protocol::BuildingKind kind,
                          const Vec3d& n, const std::unordered_set<core::CellId>& felled);

// World lock held. Ore veins and other buildings around the spot.
Refusal check_site_clearance(const WorldState& world, const nav::NavContext& nav, protocol::BuildingKind kind,
                             const Vec3d& n);

// Felled trees within `radius` of n that have not grown back. World lock held.
std::unordered_set<core::CellId> felled_trees_near(const WorldState& world, const Vec3d& n, double radius);

// Open water or a river among 12 points 6 units around n (true when not enabled).
bool near_water(const nav::NavContext& nav, const Vec3d& n, bool enabled);

struct SiteYield {
  std::optional<protocol::Resource> crop;
  float factor = 1.0f;
};
SiteYield site_yield(const nav::NavContext& nav, protocol::BuildingKind kind, const Vec3d& n);

// Fine cells (16384 per face edge) the kind's parts cover at n with the
// heading, each part grown by half a cell; no duplicates.
std::vector<std::uint64_t> footprint_cells(const nav::NavContext& nav, const Vec3d& n, protocol::BuildingKind kind,
                                           float heading);

}  // namespace quarn::server
