#include "quarn/server/nav/grid_geometry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <random>
#include <set>

namespace quarn::server::nav {
namespace {

// The stamping rule as written: every lattice point a third of a cell apart
// within the radius marks its cell.
std::set<std::uint64_t> rule_cells(const Vec3d& centre, double radius) {
  std::set<std::uint64_t> out;
  const Vec3d c = core::normalize_or_zero(centre);
  const long m = 3 * static_cast<long>(std::ceil(radius / kFineCellUnits)) + 3;
  const core::TangentFrame f = core::tangent_frame(c);
  constexpr double step = 0.000031957933080950855;
  for (long a = -m; a <= m; ++a) {
    for (long b = -m; b <= m; ++b) {
      const Vec3d q = core::normalize_or_zero(c + step * (static_cast<double>(a) * f.t1 + static_cast<double>(b) * f.t2));
      if (angle_between(q, c) * kPlanetUnits > radius) continue;
      const core::FaceUv uv = core::dir_to_face_uv(core::normalize_or_zero(q));
      auto index = [](double t) { return std::min(static_cast<std::uint32_t>(t * kFineN), kFineN - 1); };
      out.insert(pack_cell({index(uv.u), index(uv.v), uv.face}));
    }
  }
  return out;
}

// stamp_blocked_disc decides most lattice points without the arctangent; its
// cells must be the rule's, also across face edges and cube corners.
TEST(StampBlockedDisc, MarksExactlyTheCellsOfTheRule) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::pair<Vec3d, double>> cases;
  for (int k = 0; k < 12; ++k) {
    const auto face = static_cast<std::uint8_t>(rng() % 6);
    cases.push_back({*core::face_uv_to_dir(face, unit(rng), unit(rng)), 1.0 + 40.0 * unit(rng)});
  }
  cases.push_back({*core::face_uv_to_dir(4, 1.0, 0.5), 12.0});           // on a face edge
  cases.push_back({core::normalize_or_zero(Vec3d{1, 1, 1}), 30.0});       // a cube corner
  cases.push_back({*core::face_uv_to_dir(2, 0.4, 0.9999), 2.1162179624643205});
  cases.push_back({*core::face_uv_to_dir(3, 0.5, 0.5), 0.4});             // below one unit
  for (const auto& [centre, radius] : cases) {
    FineBitmap bits = FineBitmap::zeroed();
    stamp_blocked_disc(bits, centre, radius);
    const auto want = rule_cells(centre, radius);
    std::map<int, std::pair<std::uint32_t, std::uint32_t>> rows;  // per face, the rows to count
    for (const std::uint64_t id : want) {
      const GridCell g = unpack_cell(id);
      ASSERT_TRUE(bits.blocked(g)) << radius << ": cell " << g.i << "," << g.j << " of face " << int(g.face);
      auto [it, fresh] = rows.try_emplace(g.face, g.j, g.j);
      it->second = {std::min(it->second.first, g.j), std::max(it->second.second, g.j)};
    }
    rows.try_emplace(core::dir_to_face_uv(centre).face, 0, 0);
    std::size_t set = 0;
    for (const auto& [face, span] : rows) {
      const std::uint32_t lo = span.first < 8 ? 0 : span.first - 8, hi = std::min(span.second + 8, kFineN - 1);
      for (const std::uint64_t w : bits.face(face).subspan(std::size_t{lo} * kFineN / 64, std::size_t{hi - lo + 1} * kFineN / 64))
        set += static_cast<std::size_t>(std::popcount(w));
    }
    EXPECT_EQ(set, want.size()) << "radius " << radius;
  }
}

}  // namespace
}  // namespace quarn::server::nav
