#include "quarn/server/nav/grid_geometry.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>

namespace quarn::server::nav {

GridCell cell_of_point(const Vec3d& p, std::uint32_t n) { return unpack_cell(core::cell_id_at(p, n)); }

Vec3d cell_centre(const GridCell& c, std::uint32_t n) {
  assert(c.face <= 5 && "cell face above 5");
  return core::grid_cell_centre(c.face, c.i, c.j, n);
}

Vec3d offset_point(const Vec3d& c, const core::TangentFrame& f, double d, double theta) {
  return core::normalize_or_zero(c + d * (std::cos(theta) * f.t1 + std::sin(theta) * f.t2));
}

std::array<Neighbour, 8> cell_neighbours(const GridCell& c, std::uint32_t n) {
  const Vec3d centre = cell_centre(c, n);
  const core::TangentFrame f = core::tangent_frame(centre);
  const double cell = kHalfPi / n;
  std::array<Neighbour, 8> out;
  for (int k = 0; k < 8; ++k) {
    const double step = (k % 2 == 0 ? 1.05 : 1.45) * cell;
    const GridCell g = cell_of_point(offset_point(centre, f, step, k * (kPi / 4)), n);
    out[k] = {!(g == c), g};
  }
  return out;
}

void stamp_blocked_disc(FineBitmap& bitmaps, const Vec3d& centre, double radius) {
  const Vec3d c = core::normalize_or_zero(centre);
  const auto cells = static_cast<long>(std::ceil(radius / kFineCellUnits));
  const long m = 3 * std::max(cells, 0L) + 3;
  const core::TangentFrame f = core::tangent_frame(c);
  constexpr double step = 0.000031957933080950855;  // a third of a fine cell
  for (long a = -m; a <= m; ++a) {
    for (long b = -m; b <= m; ++b) {
      const Vec3d q =
          core::normalize_or_zero(c + step * (static_cast<double>(a) * f.t1 + static_cast<double>(b) * f.t2));
      if (angle_between(q, c) * kPlanetUnits > radius) continue;
      const GridCell g = cell_of_point(q, kFineN);
      // Atomic so that several stampers may share one bitmap.
      const std::size_t bit = std::size_t{g.j} * kFineN + g.i;
      std::atomic_ref<std::uint64_t>(bitmaps.face(g.face)[bit >> 6])
          .fetch_or(std::uint64_t{1} << (bit & 63), std::memory_order_relaxed);
    }
  }
}

}  // namespace quarn::server::nav
