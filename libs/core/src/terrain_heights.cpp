/*
 * Samples a tile's 65 by 65 height grid in a given direction by bilinear interpolation. A
 * direction on the tile's face but outside the tile is clamped to its border.
 */
#include "quarn/core/terrain_heights.hpp"

#include <algorithm>
#include <cmath>

#include "quarn/core/tile_format.hpp"

namespace quarn::core {

std::optional<float> sample_tile_height(std::span<const float> grid, const TileKey& key, const Vec3d& d) {
  if (grid.size() < kTileSamples) return std::nullopt;
  const auto uv = project_to_face(key.face, d);
  if (!uv) return std::nullopt;
  const double s = tile_size(key.level);
  auto fraction = [s](double t, std::uint32_t origin) {
    const double lo = static_cast<double>(origin) * s;
    // Dividing by the width as rounded at lo puts the far edge on exactly 64; a quarter of the way
    // in gives 16.
    const double f = (t - lo) / ((s + lo) - lo) * 64.0;
    return std::min(std::max(f, 0.0), 64.0);  // NaN cannot come out of project_to_face
  };
  const double fu = fraction(uv->u, key.x);
  const double fv = fraction(uv->v, key.y);
  const auto c0 = static_cast<std::size_t>(std::min(std::floor(fu), 64.0));
  const auto r0 = static_cast<std::size_t>(std::min(std::floor(fv), 64.0));
  // On the far edge c0 is already 64, so the next column is held there to stay within the row.
  const std::size_t c1 = std::min<std::size_t>(c0 + 1, 64);
  const std::size_t r1 = std::min<std::size_t>(r0 + 1, 64);
  const auto c = static_cast<float>(fu - std::floor(fu));
  const auto e = static_cast<float>(fv - std::floor(fv));
  auto g = [&](std::size_t r, std::size_t col) { return grid[r * 65 + col]; };
  return e * (c * g(r1, c1) + (1.0f - c) * g(r1, c0)) + (1.0f - e) * (c * g(r0, c1) + (1.0f - c) * g(r0, c0));
}

}  // namespace quarn::core
