/*
 * Narrows the rivers around a tile in two steps: a cheap bucket look-up gives the candidates, then
 * the distance from the tile centre to each polyline removes the far ones. The distance test
 * treats segments as straight chords in planet units.
 */
#include "world/rivers/river_queries.hpp"

#include <algorithm>

namespace quarn::plugins::rivers {

std::vector<std::uint32_t> river_candidates_for_tile(const ClientRiverIndex& index, const core::TileKey& tile) {
  std::vector<std::uint32_t> ids;
  if (tile.level < 5 || index.buckets.empty()) return ids;
  // Level 5 has as many tiles per edge as there are buckets, and each further level halves the
  // tiles: x = 44 at level 7 is 44 >> 2 = bucket 11.
  const unsigned shift = static_cast<unsigned>(tile.level - 5);
  const auto bi = static_cast<std::int64_t>(tile.x >> shift);
  const auto bj = static_cast<std::int64_t>(tile.y >> shift);
  for (std::int64_t j = bj - 1; j <= bj + 1; ++j) {
    for (std::int64_t i = bi - 1; i <= bi + 1; ++i) {
      if (i < 0 || j < 0 || i >= kBucketsPerEdge || j >= kBucketsPerEdge) continue;
      auto it = index.buckets.find({tile.face, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
      if (it != index.buckets.end()) ids.insert(ids.end(), it->second.begin(), it->second.end());
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

SegmentHit nearest_segment(std::span<const core::Vec3d> points, const core::Vec3d& query, double limit) {
  SegmentHit best;
  if (points.size() < 2) return best;
  // Starting from the limit makes it exclusive, and of equally near segments the first one wins.
  double best_d = limit;
  for (std::size_t k = 0; k + 1 < points.size(); ++k) {
    const core::Vec3d p = points[k] * core::PLANET_RADIUS;
    const core::Vec3d ab = points[k + 1] * core::PLANET_RADIUS - p;
    // The floor of 1e-9 avoids a division by zero when both ends coincide; t is then 0 and the
    // distance is that to the point.
    const double t = std::clamp(core::dot3(query - p, ab) / std::max(core::dot3(ab, ab), 1e-9), 0.0, 1.0);
    const double d = core::length3(query - (p + ab * t));
    if (d < best_d) {
      best_d = d;
      best = {true, d, core::normalize_or_zero(ab), t, k};
    }
  }
  return best;
}

std::vector<std::uint32_t> rivers_near_tile(const ClientRiverIndex& index, const core::TileKey& tile, double margin) {
  std::vector<std::uint32_t> ids = river_candidates_for_tile(index, tile);
  if (ids.empty()) return ids;
  const double side = core::tile_span(tile.level) * core::PLANET_RADIUS;
  // 0.75 side exceeds the half-diagonal of a square, about 0.71 side, so the corners are covered
  // too. With margin 2 and side 312 the limit is 9.75 + 234 + 4 = 247.75.
  const double limit = margin * side / 64.0 + 0.75 * side + 4.0;
  const core::Vec3d centre = *core::tile_center_dir(tile) * core::PLANET_RADIUS;
  std::erase_if(ids, [&](std::uint32_t id) { return !nearest_segment(index.rivers[id].points, centre, limit).found; });
  return ids;
}

}  // namespace quarn::plugins::rivers
