#pragma once
// The river queries shared by the chunk builds, the river test and the sound
// probe: which rivers may touch a tile (bucket look-up), which of them really
// pass near it, and the nearest segment of a polyline to a point. Pure; any
// thread.

#include <cstdint>
#include <span>
#include <vector>

#include "world/rivers/river_index.hpp"

namespace quarn::plugins::rivers {

// Ascending distinct ids of the rivers of the 3 x 3 buckets around the tile's
// bucket on its face; empty below level 5.
std::vector<std::uint32_t> river_candidates_for_tile(const ClientRiverIndex& index, const core::TileKey& tile);

struct SegmentHit {
  bool found = false;
  double distance = 0.0;
  core::Vec3d direction{0.0};  // unit, or zero for a degenerate segment
  double t = 0.0;              // along the segment, 0 .. 1
  std::size_t segment = 0;     // index of its first point
};

// The nearest segment of `points` (unit vectors, scaled by the planet radius)
// to `query` (already scaled), closer than `limit`; not found for fewer than
// two points.
SegmentHit nearest_segment(std::span<const core::Vec3d> points, const core::Vec3d& query, double limit);

// The candidates that have a segment closer to the tile centre than
// margin * side / 64 + 0.75 side + 4, in ascending order.
std::vector<std::uint32_t> rivers_near_tile(const ClientRiverIndex& index, const core::TileKey& tile, double margin);

}  // namespace quarn::plugins::rivers
