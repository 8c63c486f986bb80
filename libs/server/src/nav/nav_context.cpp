/*
 * Buckets points by the face cell their direction falls in; the buckets hold indices into the
 * stored point list, not copies.
 */
#include "quarn/server/nav/nav_context.hpp"

#include <algorithm>
#include <cmath>

namespace quarn::server::nav {

std::uint64_t point_grid_cell(const core::Vec3d& p) {
  const core::FaceUv f = core::dir_to_face_uv(core::normalize_or_zero(p));
  auto index = [](double t) {
    const double x = std::floor(t * kPointGridN);
    // Negated so that NaN, like negatives, gives cell 0 instead of an undefined cast.
    if (!(x > 0.0)) return std::uint32_t{0};
    return x > kPointGridN - 2 ? kPointGridN - 1 : static_cast<std::uint32_t>(x);
  };
  return pack_cell({index(f.u), index(f.v), f.face});
}

PointGrid make_point_grid(std::vector<core::Vec3d> points) {
  PointGrid g;
  g.points = std::move(points);
  for (std::size_t k = 0; k < g.points.size(); ++k)
    g.cells[point_grid_cell(g.points[k])].push_back(static_cast<std::uint32_t>(k));
  return g;
}

}  // namespace quarn::server::nav
