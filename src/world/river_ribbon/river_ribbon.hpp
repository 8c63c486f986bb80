#pragma once
// River ribbons of a chunk: strips of triangles that follow each river's
// polyline a little above the shaped terrain, as wide as the river times the
// river scale, with round caps at the river's ends and sharp bends. The result
// is one plain triangle list (no indices) for the river material. Pure; runs
// inside the chunk builds.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "world/rivers/river_index.hpp"
#include "quarn/core/tile_selection.hpp"

namespace quarn::plugins::river_ribbon {

// One resampled point of a river.
struct RibbonPoint {
  core::Vec3d direction{0.0};
  double s = 0.0;       // distance along the polyline, planet units
  double a = 0.0;       // along value
  double b = 0.0;       // width, metres
  double factor = 1.0;  // width factor (above 1 on extensions)
  double weight = 0.0;  // feature weight
  bool segment_end = false;
};

struct RibbonInput {
  core::TileKey tile;
  std::span<const float> heights;  // the grid's heights, metres
  std::span<const float> shore;
  std::span<const float> carve;
  float exaggeration = 7.0f;
  float river_scale = 40.0f;
};

// Half-width in planet units of a width in metres at a river scale.
inline double ribbon_half_width(double width_m, double river_scale) { return width_m / 500.0 * river_scale * 0.5; }

// The resampled points of one river before extensions (steps of at most
// max(cell, 0.05), at most 24 pieces per source segment), with feature weights.
std::vector<RibbonPoint> resample_river(const rivers::RiverPath& river, const RibbonInput& in);

// Octahedral form of a unit tangent.
std::array<float, 2> octahedral(const core::Vec3d& t);

// Ribbons of the given rivers over the chunk; nothing when no vertex is emitted.
std::optional<core::ChunkGeometry> build_river_ribbons(const rivers::ClientRiverIndex& index,
                                                       std::span<const std::uint32_t> ids, const RibbonInput& in);

}  // namespace quarn::plugins::river_ribbon
