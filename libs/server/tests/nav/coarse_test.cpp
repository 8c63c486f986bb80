#include "quarn/server/nav/coarse.hpp"

#include <gtest/gtest.h>

#include "nav_fixture.hpp"

namespace quarn::server::nav {
namespace {

using testing::kMid;
using testing::NavFixture;

TEST(DeriveNavCoarse, CountsWalkableCellsAndWaitsForTheFineBitmap) {
  NavFixture fx;
  derive_nav_coarse(*fx.nav);
  EXPECT_FALSE(nav_coarse_ready(*fx.nav));  // no fine bitmap yet
  // Block one whole 32 x 32 block and 769 cells (leaving 255 free) of the next.
  const int base = -static_cast<int>(kMid % 32);  // align to a coarse block
  for (int j = 0; j < 32; ++j)
    for (int i = 0; i < 64; ++i)
      if (i < 32 || j * 32 + (i - 32) < 769) fx.block(base + i, base + j);
  fx.install();
  derive_nav_coarse(*fx.nav);
  ASSERT_TRUE(nav_coarse_ready(*fx.nav));
  EXPECT_EQ(fx.nav->coarse_walkable.load(), 6u * 512 * 512 - 2);
  const auto coarse = fx.nav->coarse.get();
  EXPECT_FALSE(coarse->walkable(GridCell{kMid / 32, kMid / 32, 4}));
  EXPECT_FALSE(coarse->walkable(GridCell{kMid / 32 + 1, kMid / 32, 4}));
  EXPECT_TRUE(coarse->walkable(GridCell{kMid / 32 + 2, kMid / 32, 4}));
}

TEST(NavRegionSnapshot, WindowIsBoundedByRadiusCellCountAndFaceEdge) {
  NavFixture fx;
  fx.block(0, 0);
  fx.install();
  // Radius 0: at most one cell; none when u * N is whole (a cell corner).
  const Vec3d inside = fx.at(0, 0);
  const auto one = nav_region_snapshot(*fx.nav, inside, true, 9000, 0.0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].walkable, 0);
  EXPECT_TRUE(nav_region_snapshot(*fx.nav, Vec3d(0, 0, 1), true, 9000, 0.0).empty());

  // A large radius is cut to 94 x 94 cells around the centre.
  const auto big = nav_region_snapshot(*fx.nav, inside, true, 9000, 0.5);
  EXPECT_EQ(big.size(), 94u * 94u);
  // Near the face edge the window stops there instead of spilling over.
  const Vec3d edge = *core::face_uv_to_dir(4, 1.0 - 2.5 / kFineN, 0.5 + 0.3 / kFineN);
  const auto clipped = nav_region_snapshot(*fx.nav, edge, true, 9000, 10.0 * kHalfPi / kFineN);
  EXPECT_EQ(clipped.size(), 13u * 21u);
  // Coarse requests before the coarse grid exists answer not walkable.
  for (const auto& c : nav_region_snapshot(*fx.nav, inside, false, 16, 0.01)) EXPECT_EQ(c.walkable, 0);
  // Outside input that is not a number yields nothing harmful.
  EXPECT_TRUE(nav_region_snapshot(*fx.nav, Vec3d(NAN, 0, 0), true, 9000, 0.1).empty());
  EXPECT_LE(nav_region_snapshot(*fx.nav, inside, true, 9000, NAN).size(), 1u);
}

}  // namespace
}  // namespace quarn::server::nav
