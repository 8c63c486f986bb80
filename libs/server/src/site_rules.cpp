/*
 * Judges whether a building kind may stand at a point and how well that point would yield. The
 * territory, ground and clearance checks each stop at their first failing rule and return its
 * refusal, with an empty result meaning the site passes. Territory and clearance read the live
 * world, while the ground check works from navigation data plus a set of felled trees handed in by
 * the caller, of the shape felled_trees_near builds. Yield and footprint cells are computed
 * separately and refuse nothing.
 */
#include "quarn/server/site_rules.hpp"

#include <cmath>
#include <numbers>

#include "quarn/core/atlas.hpp"
#include "quarn/core/rivers.hpp"
#include "quarn/core/tile_format.hpp"
#include "quarn/server/building_kinds.hpp"
#include "quarn/server/nav/spots.hpp"
#include "quarn/server/nav/tree_placement.hpp"
#include "quarn/server/nav/walkability.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/world_geometry.hpp"

namespace quarn::server {
namespace {

using protocol::BuildingKind;
using protocol::Resource;

// Exactly half of kFineCellUnits, so the two must change together. It widens each footprint part,
// so that a cell counts as covered when the part reaches into it without touching its centre.
constexpr double kHalfFineCell = 0.6108119749762138;
constexpr double kFineCellUnits = 1.2216239499524275;
constexpr double kTreeMargin = 0.6;
constexpr double kSpacing = 0.3;       // between two footprints
// Search margin for neighbouring buildings beyond the new footprint. With kSpacing at 0.3 it finds
// each conflicting neighbour whose own footprint is at most 7.7; larger building kinds would need
// a larger value.
constexpr double kCandidateReach = 8.0;

// Without an atlas the three lookups below fall back to a default biome, no height and zero slope,
// so the rules still run on those values.
core::BiomeSample biome_at(const nav::NavContext& nav, const Vec3d& p) {
  return nav.atlas ? core::sample_biome(*nav.atlas, p) : core::BiomeSample{};
}
std::optional<float> height_at(const nav::NavContext& nav, const Vec3d& p) {
  return nav.atlas ? core::sample_height(*nav.atlas, p) : std::nullopt;
}
float slope_at(const nav::NavContext& nav, const Vec3d& p) {
  return nav.atlas ? core::atlas_slope(*nav.atlas, p) : 0.0f;
}
bool on_river(const nav::NavContext& nav, const Vec3d& p) {
  const core::RiverIndex* rivers = nav.rivers.get();
  return rivers != nullptr && core::river_hit_at(*rivers, p, 0.5, core::kRiverScale, 0.0);
}

// A tree of the forest rule stands within r of n (felled trees excepted).
bool tree_within(const nav::NavContext& nav, std::uint64_t seed, const Vec3d& n, double r,
                 const std::unordered_set<core::CellId>& felled) {
  if (!nav.atlas && !nav::tree_index_ready(nav)) return false;
  return !nav::trees_near(nav, n, felled, seed, r).empty();
}

}  // namespace

// Walls and watch towers are refused at any point here. Other kinds must lie in the player's own
// zones, except the town hall, which is measured against other players' territories instead.
Refusal check_site_territory(const WorldState& world, const PlayerId& player, BuildingKind kind, const Vec3d& n) {
  if (kind == BuildingKind::WallSegment || kind == BuildingKind::WatchTower) return kRefuseWalls;
  if (kind != BuildingKind::TownHall) {
    if (in_player_zones(world, player, n)) return std::nullopt;
    return kRefuseOutside;
  }
  // A full pass for overlap comes before the pass for spacing, so a point inside one foreign
  // territory gets kRefuseForeign even if the map yields a merely nearby territory first. A
  // negative radius counts as 0.
  for (const auto& [owner, t] : world.territories) {
    if (owner != player && std::max(t.radius, 0.0) >= surface_distance(t.centre, n)) return kRefuseForeign;
  }
  for (const auto& [owner, t] : world.territories) {
    if (owner != player && surface_distance(t.centre, n) < kTerritorySpacing) return kRefuseNearForeign;
  }
  return std::nullopt;
}

// The kind's table row can waive the water, river and tree rules, but the slope limit applies to
// each kind. The order of the tests decides which reason the player sees when several fail.
Refusal check_site_ground(const nav::NavContext& nav, std::uint64_t seed, BuildingKind kind, const Vec3d& n,
                          const std::unordered_set<core::CellId>& felled) {
  const BuildingKindInfo& row = building_kind_info(kind);
  if (!row.on_water && core::is_water_site(biome_at(nav, n).biome_class, height_at(nav, n))) return kRefuseWater;
  if (!row.on_river && on_river(nav, n)) return kRefuseRiver;
  if (slope_at(nav, n) > row.max_slope) return kRefuseSlope;
  // The tree-free radius grows with the building: a footprint of 2.0 needs 2.6 clear around n.
  // Trees in the felled set do not count.
  if (!row.no_tree_check && tree_within(nav, seed, n, kTreeMargin + raw_footprint(nav, kind), felled))
    return kRefuseTree;
  if (kind == BuildingKind::FishingPier && !near_water(nav, n, true)) return kRefuseNoWater;
  return std::nullopt;
}

Refusal check_site_clearance(const WorldState& world, const nav::NavContext& nav, BuildingKind kind,
                             const Vec3d& n) {
  const double f = raw_footprint(nav, kind);
  // Every vein of the world is also a point of the navigation data: its grid
  // answers "a vein closer than f + 2 units" without a scan of the vein table.
  if (nav::any_point_within_radius(nav, n, f)) return kRefuseVein;
  // The grid supplies candidates and the exact test follows. Footprints of 2.0 and 3.0 conflict
  // below a distance of 5.3; at exactly 5.3 the site is accepted. Ids without a building record
  // are skipped.
  for (const std::uint64_t id : nav::buildings_within_radius(world.building_grid, n, kCandidateReach + f)) {
    const auto b = world.buildings.find(id);
    if (b == world.buildings.end()) continue;
    if (raw_footprint(nav, b->second.kind) + f + kSpacing > surface_distance(b->second.at, n)) return kRefuseBuilding;
  }
  return std::nullopt;
}

// Takes whole grid cells around n without measuring each tree, so the set may hold trees beyond
// the radius. That does no harm to a caller that uses it just to exclude trees.
std::unordered_set<core::CellId> felled_trees_near(const WorldState& world, const Vec3d& n, double radius) {
  std::unordered_set<core::CellId> out;
  if (world.felled_trees.empty()) return out;
  for (const std::uint64_t key : nav::building_grid_keys_around(n, radius)) {
    const auto cell = world.felled_tree_cells.find(key);
    if (cell == world.felled_tree_cells.end()) continue;
    for (const std::uint64_t tree : cell->second) {
      const auto at = world.felled_trees.find(tree);
      // A tree that has grown back by the current game time is left out, so it blocks building
      // again.
      if (at != world.felled_trees.end() && !felled_tree_standing_again(at->second, world.game_time)) out.insert(tree);
    }
  }
  return out;
}

// Samples twelve points, 30 degrees apart, on a ring at distance 6.0; n itself is not sampled.
// Passing enabled as false waives the requirement and returns true.
bool near_water(const nav::NavContext& nav, const Vec3d& n, bool enabled) {
  if (!enabled) return true;
  for (int i = 0; i < 12; ++i) {
    const Vec3d p = point_at_heading(n, i * 2.0 * std::numbers::pi / 12.0, 6.0);
    if (biome_at(nav, p).biome_class == core::kWaterClass || on_river(nav, p)) return true;
  }
  return false;
}

// The modifiers multiply, so their effects stack. A cereal field near water, in biome class 7 and
// on steep ground gets 1.5 * 1.25 * 0.8 = 1.5.
SiteYield site_yield(const nav::NavContext& nav, BuildingKind kind, const Vec3d& n) {
  const core::BiomeSample biome = biome_at(nav, n);
  const std::uint8_t b = biome.biome_class;
  const float d = biome.tree_density;
  const bool water = near_water(nav, n, true);
  const bool steep = slope_at(nav, n) > 0.1f;
  const double len = core::length3(n);
  // Latitude comes from the y axis. The clamp keeps rounding from pushing asin outside its domain,
  // and a near-zero vector counts as tropical instead of dividing by zero.
  const bool tropical = len < 1e-9 || std::abs(std::asin(std::clamp(n.y / len, -1.0, 1.0))) * 180.0 / std::numbers::pi < 23.5;
  const bool barren = b == 10 || b == 11;
  SiteYield y;
  switch (kind) {
    case BuildingKind::CerealField: {
      y.crop = !tropical ? Resource::Wheat : water ? Resource::Rice : Resource::Maize;
      float f = water ? 1.5f : 1.0f;
      if (b >= 6 && b <= 8) f *= 1.25f;
      if (barren) f *= 0.35f;
      if (steep) f *= 0.8f;
      y.factor = f;
      break;
    }
    case BuildingKind::Pasture: {
      float f = (b == 5 || b == 6) ? 1.25f : 1.0f;
      if (steep) f *= 1.1f;
      if (barren) f *= 0.5f;
      y.factor = f;
      break;
    }
    case BuildingKind::Orchard: {
      // The biome and the tree density are alternatives: meeting both still gives 1.25, not its
      // square.
      float f = (b >= 1 && b <= 4) ? 1.25f : d > 0.35f ? 1.25f : 1.0f;
      if (steep) f *= 1.15f;
      if (barren) f *= 0.4f;
      y.factor = f;
      break;
    }
    case BuildingKind::OliveGrove: {
      // A zero factor leaves at once, before the slope bonus.
      if (b == 8 || b == 10) {
        y.factor = 0.0f;
        break;
      }
      float f = (b == 5 || b == 11) ? 1.5f : 1.0f;
      if (steep) f *= 1.2f;
      y.factor = f;
      break;
    }
    case BuildingKind::VegetableGarden: {
      float f = water ? 1.15f : 1.0f;
      if (b == 10) f *= 0.7f;
      y.factor = f;
      break;
    }
    case BuildingKind::Vineyard:
      // The 1.3 bonus needs both a class from 5 to 7 and steep ground; either alone gives 1.0.
      y.factor = (b == 8 || b == 10) ? 0.0f : ((b >= 5 && b <= 7) && steep) ? 1.3f : 1.0f;
      break;
    default:
      y.factor = 1.0f;
  }
  return y;
}

// Lays a fine sample grid on the tangent plane at n, tests each sample against the parts and
// collects the cells hit, without duplicates and in order of discovery. n must have unit length,
// because the offsets are added to it and subtracted again. A kind without parts or reach yields
// no cells.
std::vector<std::uint64_t> footprint_cells(const nav::NavContext& nav, const Vec3d& n, BuildingKind kind,
                                           float heading) {
  const auto& parts = kind_parts(nav, kind);
  const double reach = protocol::footprint_radius(parts);
  std::vector<std::uint64_t> cells;
  if (parts.empty() || !(reach > 0.0)) return cells;
  // m is the reach in whole cells and p the same in thirds of a cell, plus one spare cell. A reach
  // of 2.0 gives m = 3 and p = 12, hence 25 by 25 samples.
  const long m = static_cast<long>(std::ceil((kHalfFineCell + reach) / kFineCellUnits));
  const long p = std::max(1L, 3 * m + 3);
  const core::TangentFrame f = core::tangent_frame(n);
  const double h = heading;
  const Vec3d along = std::cos(h) * f.t1 + std::sin(h) * f.t2;  // local z
  const Vec3d side = core::cross3(n, along);                                 // local x
  const double step = nav::kHalfPi / nav::kFineN / 3.0;
  nav::CellSet seen;
  for (long i = -p; i <= p; ++i) {
    for (long j = -p; j <= p; ++j) {
      const Vec3d s = unit(n + (static_cast<double>(i) * f.t1 + static_cast<double>(j) * f.t2) * step);
      const Vec3d d = s - n;
      const double x = kPlanet * core::dot3(d, side), z = kPlanet * core::dot3(d, along);
      bool covered = false;
      for (const auto& part : parts) {
        const double dx = x - part.offset_x, dz = z - part.offset_z;
        // A part that is not a box is a circle with half_x as its radius.
        if (!part.is_box) {
          covered = std::hypot(dx, dz) <= part.half_x + kHalfFineCell;
        } else {
          // Turns the offset back by the part's yaw so that the box can be tested along its own
          // axes.
          const double c = std::cos(part.yaw), sn = std::sin(part.yaw);
          covered = std::abs(c * dx + sn * dz) <= part.half_x + kHalfFineCell &&
                    std::abs(c * dz - sn * dx) <= part.half_z + kHalfFineCell;
        }
        if (covered) break;
      }
      if (covered) {
        const std::uint64_t id = fine_cell(s);
        if (seen.insert(id).second) cells.push_back(id);
      }
    }
  }
  return cells;
}

}  // namespace quarn::server
