/*
 * Picks places around a point on the unit sphere: where to walk up to a target, where a worker
 * stands at a building, which zones a player has and which grid cells cover a disc. Offsets are
 * laid out in the tangent plane of the normalised centre, with kPlanetUnits converting between
 * units and directions. The functions share no state.
 */
#include "quarn/server/nav/spots.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "quarn/core/cube.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/server/nav/grid_geometry.hpp"
#include "quarn/server/nav/group_paths.hpp"
#include "quarn/server/nav/walkability.hpp"

namespace quarn::server::nav {

using core::normalize_or_zero;
using core::Vec3d;

std::optional<Vec3d> approach_spot(const NavContext& nav, const Vec3d& target, const Vec3d& from, double distance) {
  const Vec3d n = normalize_or_zero(target);
  if (n == Vec3d(0.0)) return std::nullopt;  // zero or not finite
  const core::TangentFrame tf = core::tangent_frame(n);
  const Vec3d f = normalize_or_zero(from);
  // Removing the part of f along n leaves the heading from the target back towards from; if
  // nothing is left, as when the two coincide, the search starts at angle 0.
  const Vec3d p = normalize_or_zero(f - core::dot3(f, n) * n);
  const double theta0 = p == Vec3d(0.0) ? 0.0 : std::atan2(core::dot3(p, tf.t2), core::dot3(p, tf.t1));
  // Steps of 22.5 degrees to alternating sides of theta0, ending opposite it, so the first
  // walkable point is the one that turns least from the direct approach.
  static constexpr int kOrder[16] = {0, 1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6, 7, -7, 8};
  for (const int k : kOrder) {
    const Vec3d q = offset_point(n, tf, distance / kPlanetUnits, theta0 + k * (kPi / 8));
    if (point_walkable(nav, q)) return q;
  }
  const auto spots = free_spots_around(nav, n, 1, 0.4 / kPlanetUnits);
  if (spots.empty()) return std::nullopt;
  return spots.front();
}

core::Vec3d work_spot(const NavContext& nav, const core::Vec3d& position, protocol::BuildingKind kind,
                      std::uint32_t index, float heading) {
  double reach = 2.5;
  if (const auto it = nav.building_composites.find(kind); it != nav.building_composites.end() && !it->second.empty())
    reach = std::max(protocol::footprint_radius(it->second), 1.5) + 1.0;
  double x = reach, y = 0.0;
  if (const auto it = nav.building_composite_refs.find(kind); it != nav.building_composite_refs.end()) {
    if (index < it->second.size()) {
      std::tie(x, y) = it->second[index];
    } else {
      // Indices past the listed spots go on a circle, and at least one slot keeps the modulo and
      // division defined. With 4 slots, index 5 becomes 1, phi is 90 degrees and the offset is (0,
      // reach).
      const std::uint32_t slots = std::max<std::uint32_t>(protocol::balance::building_worker_slots(kind), 1);
      const double phi = static_cast<double>(index % slots) * 2.0 * kPi / static_cast<double>(slots);
      x = reach * std::cos(phi);
      y = reach * std::sin(phi);
    }
  }
  const Vec3d n = normalize_or_zero(position);
  const core::TangentFrame f = core::tangent_frame(n);
  const Vec3d h = std::cos(static_cast<double>(heading)) * f.t1 + std::sin(static_cast<double>(heading)) * f.t2;
  // y runs along the heading and x across it; n is scaled to kPlanetUnits so that both can be
  // added in units.
  return normalize_or_zero(kPlanetUnits * n + y * h + x * core::cross3(n, h));
}

std::vector<WorkZone> player_zones(const std::optional<WorkZone>& territory, std::span<const Vec3d> town_halls) {
  std::vector<WorkZone> zones;
  if (territory) zones.push_back(*territory);
  for (const Vec3d& c : town_halls) {
    // Centres are compared exactly: a town hall on the territory's own centre adds nothing, and
    // the territory keeps its radius.
    const bool known = std::any_of(zones.begin(), zones.end(), [&](const WorkZone& z) { return z.centre == c; });
    if (!known) zones.push_back({c, kTownHallZoneRadius});
  }
  return zones;
}

std::vector<std::uint64_t> building_grid_keys_around(const Vec3d& centre, double radius) {
  // ceil(radius / 16) + 2 in 32-bit signed arithmetic, at least 2 (NaN gives 2).
  const double cells = std::ceil(radius / 16.0);
  // A radius of 40 gives 3 + 2 = 5, so 11 by 11 samples. Capping cells before the cast keeps the
  // conversion in range.
  const long m = cells > 0.0 ? std::min(static_cast<long>(std::min(cells, 2147483645.0)) + 2, 2147483647L) : 2;
  const Vec3d n = normalize_or_zero(centre);
  const core::TangentFrame f = core::tangent_frame(n);
  // Most samples' cells from the edge table; the rest by point_grid_cell.
  TableCells table(n, kPointGridN);
  auto key_of = [&](const Vec3d& p) {
    if (const auto cell = table.cell(p)) return pack_cell(*cell);
    return point_grid_cell(normalize_or_zero(p));
  };
  std::vector<std::uint64_t> keys;
  CellSet seen;
  std::uint64_t last = ~std::uint64_t{0};  // no key: neighbouring samples mostly share one
  for (long i = -m; i <= m; ++i) {
    for (long j = -m; j <= m; ++j) {
      const std::uint64_t key =
          key_of(n + (static_cast<double>(i) * f.t1 + static_cast<double>(j) * f.t2) * (16.0 / kPlanetUnits));
      // Only saves a set lookup; seen still catches cells met again in a later row, so keys stay
      // unique, in first-met order.
      if (key == last) continue;
      last = key;
      if (seen.insert(key).second) keys.push_back(key);
    }
  }
  return keys;
}

}  // namespace quarn::server::nav
