#include "quarn/server/nav/tree_placement.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "atlas_fixture.hpp"
#include "quarn/server/nav/grid_geometry.hpp"
#include "quarn/server/nav/nav_build.hpp"

namespace quarn::server::nav {
namespace {

// One level-6 tile of flat dry forest (face 4, x = y = 32) and nothing else.
struct ForestAtlas : testing::TileAtlas {
  ForestAtlas() {
    write_biome(kKey, uniform_biome(1, 150));  // chance 0.9 per cell
    write_flat_height(kKey, 100);
  }
  static constexpr core::TileKey kKey{32, 32, 4, 6};
};

TEST(TreePlacement, FallbackQueryAgreesWithGrownFaceAndHonoursRemovedAndVeins) {
  ForestAtlas forest;
  auto nav = make_nav_context(forest.atlas);
  const GridCell mid{256 * 32 + 128, 256 * 32 + 128, 4};
  const Vec3d centre = cell_centre(mid, kFineN);
  const Vec3d vein = cell_centre({mid.i + 6, mid.j, 4}, kFineN);
  nav->vein_points.set(make_point_grid({vein}));

  std::vector<std::uint64_t> face(kFineFaceWords, 0);
  grow_tree_face(forest.atlas, *nav, 42, 4, face);

  const double radius = 10.0;
  const auto near = trees_near(*nav, centre, {}, 42, radius);
  ASSERT_FALSE(near.empty());
  std::set<std::uint64_t> from_query;
  double last = 0.0;
  for (const auto& [id, pos] : near) {
    const GridCell c = unpack_cell(id);
    EXPECT_TRUE(test_bit(face, kFineN, c.i, c.j));
    const double d = angle_between(pos, centre) * kPlanetUnits;
    EXPECT_GE(d, last);  // nearest first
    last = d;
    EXPECT_GE(angle_between(pos, vein) * kPlanetUnits, 2.6);
    from_query.insert(id);
  }
  // Every grown tree within the radius is found (a window of cells around mid).
  for (std::uint32_t j = mid.j - 12; j <= mid.j + 12; ++j) {
    for (std::uint32_t i = mid.i - 12; i <= mid.i + 12; ++i) {
      if (test_bit(face, kFineN, i, j) &&
          angle_between(cell_centre({i, j, 4}, kFineN), centre) * kPlanetUnits <= radius) {
        EXPECT_TRUE(from_query.contains(pack_cell({i, j, 4}))) << i << "," << j;
      }
    }
  }

  const std::unordered_set<core::CellId> removed{near.front().first};
  const auto without = trees_near(*nav, centre, removed, 42, radius);
  EXPECT_EQ(without.size(), near.size() - 1);
  for (const auto& t : without) EXPECT_NE(t.first, near.front().first);
  // Another seed grows another forest.
  std::set<std::uint64_t> other;
  for (const auto& t : trees_near(*nav, centre, {}, 43, radius)) other.insert(t.first);
  EXPECT_NE(other, from_query);
}

}  // namespace
}  // namespace quarn::server::nav
