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

std::array<Neighbour, 8> border_cell_neighbours(const GridCell& c, std::uint32_t n) {
  std::array<Neighbour, 8> out;
  for (int k = 0; k < 8; ++k) {
    const std::int64_t i = std::int64_t{c.i} + kNeighbourStep[k][0];
    const std::int64_t j = std::int64_t{c.j} + kNeighbourStep[k][1];
    if (i >= 0 && j >= 0 && i < n && j < n) {
      out[k] = {true, {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), c.face}};
      continue;
    }
    // Beyond the face's edge: the cell under the point where the step's cell
    // centre would lie on this face's plane, which is on the adjacent face.
    const double nd = static_cast<double>(n);
    const Vec3d beyond = *core::face_uv_to_dir(c.face, (static_cast<double>(i) + 0.5) / nd, (static_cast<double>(j) + 0.5) / nd);
    const GridCell g = cell_of_point(beyond, n);
    out[k] = {!(g == c), g};
  }
  return out;
}

namespace {

// Sets fine bits of a bitmap that other stampers may share: through an atomic
// OR, gathered per word since neighbouring samples mostly hit one word.
class BitSink {
 public:
  explicit BitSink(FineBitmap& bits) : bits_(bits) {}
  BitSink(const BitSink&) = delete;
  BitSink& operator=(const BitSink&) = delete;
  ~BitSink() { flush(); }
  void set(const GridCell& g) {
    const std::size_t bit = std::size_t{g.j} * kFineN + g.i;
    std::uint64_t* word = &bits_.face(g.face)[bit >> 6];
    if (word != word_) {
      flush();
      word_ = word;
    }
    pending_ |= std::uint64_t{1} << (bit & 63);
  }

 private:
  void flush() {
    if (word_ != nullptr) std::atomic_ref<std::uint64_t>(*word_).fetch_or(pending_, std::memory_order_relaxed);
    word_ = nullptr;
    pending_ = 0;
  }
  FineBitmap& bits_;
  std::uint64_t* word_ = nullptr;
  std::uint64_t pending_ = 0;
};

}  // namespace

void stamp_blocked_disc(FineBitmap& bitmaps, const Vec3d& centre, double radius) {
  const Vec3d c = core::normalize_or_zero(centre);
  const double cells = std::ceil(radius / kFineCellUnits);
  const long m = 3 * (cells > 0.0 ? static_cast<long>(std::min(cells, 1e6)) : 0L) + 3;
  const core::TangentFrame f = core::tangent_frame(c);
  constexpr double step = 0.000031957933080950855;  // a third of a fine cell
  BitSink sink(bitmaps);
  // The rule itself, for one lattice point.
  auto exact = [&](long a, long b) {
    const Vec3d q = core::normalize_or_zero(c + step * (static_cast<double>(a) * f.t1 + static_cast<double>(b) * f.t2));
    if (angle_between(q, c) * kPlanetUnits > radius) return;
    sink.set(cell_of_point(q, kFineN));
  };
  const double half_angle = radius / kPlanetUnits;
  if (c == Vec3d(0.0) || !(radius >= 1.0 && half_angle < 0.5)) {
    for (long a = -m; a <= m; ++a)
      for (long b = -m; b <= m; ++b) exact(a, b);
    return;
  }
  // The same answer for most points without a square root or an arctangent.
  // The lattice point w = c + step (a t1 + b t2) (t1, t2 orthonormal and
  // orthogonal to c) lies atan(step * rho) from c, rho^2 = a^2 + b^2, so it is
  // inside when rho^2 <= (tan(half_angle) / step)^2; the computed angle is
  // within 1e-7 of that (relatively, for radii from one unit), so points in a
  // band of 1e-6 around the limit take the rule itself. Its cell comes from the
  // gnomonic ratios of w on the centre's face (normalising does not change a
  // ratio beyond rounding), unless w leaves that face or a ratio lies within
  // the table's guard of a cell edge; then the rule decides.
  const double rho_max = std::tan(half_angle) / step;
  const double limit = rho_max * rho_max;
  const double band = 1e-6 * limit;
  const core::FaceRatio home = core::dir_to_face_ratio(c);
  const core::FaceAxes axes = *core::face_axes(home.face);
  const core::FaceGridEdges& edges = *core::FaceGridEdges::of(kFineN);
  const double n0 = core::dot3(axes.n, c), n1 = step * core::dot3(axes.n, f.t1), n2 = step * core::dot3(axes.n, f.t2);
  const double u0 = core::dot3(axes.u, c), u1 = step * core::dot3(axes.u, f.t1), u2 = step * core::dot3(axes.u, f.t2);
  const double v0 = core::dot3(axes.v, c), v1 = step * core::dot3(axes.v, f.t1), v2 = step * core::dot3(axes.v, f.t2);
  constexpr double kOnFace = 1.0 - 1e-9;
  constexpr double kRatioMargin = 1e-12;
  const GridCell home_cell = cell_of_point(c, kFineN);
  std::uint32_t hint_i = home_cell.i, hint_j = home_cell.j;
  for (long a = -m; a <= m; ++a) {
    const double da = static_cast<double>(a);
    const double room = limit + band - da * da;
    if (room < 0.0) continue;
    const long reach = std::min(m, static_cast<long>(std::sqrt(room)));
    for (long b = -reach; b <= reach; ++b) {
      const double db = static_cast<double>(b);
      const double rho2 = da * da + db * db;
      if (rho2 > limit + band) continue;
      if (rho2 >= limit - band) {
        exact(a, b);
        continue;
      }
      const double wn = n0 + da * n1 + db * n2;
      const double ru = (u0 + da * u1 + db * u2) / wn;
      const double rv = (v0 + da * v1 + db * v2) / wn;
      if (!(wn > 0.0 && std::fabs(ru) < kOnFace && std::fabs(rv) < kOnFace)) {
        exact(a, b);
        continue;
      }
      const auto i = edges.clear_index(ru, kRatioMargin, hint_i);
      const auto j = edges.clear_index(rv, kRatioMargin, hint_j);
      if (!i || !j) {
        exact(a, b);
        continue;
      }
      hint_i = *i;
      hint_j = *j;
      sink.set({*i, *j, home.face});
    }
  }
}

}  // namespace quarn::server::nav
