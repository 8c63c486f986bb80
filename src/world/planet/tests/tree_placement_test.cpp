/*
 * Checks where trees grow on a terrain chunk and which model each one gets. Forest writes a small
 * atlas to disk and holds everything placement needs; a test changes one parameter or input and
 * compares the layer place returns. Tree ids name grid cells and the result is fixed by the seed,
 * so two runs can be compared tree by tree. That is how the tests show that felling, veins and
 * rivers only remove trees. The tree_kind table at the end is checked on its own.
 */
#include "world/planet/tree_placement.hpp"

#include <gtest/gtest.h>

#include <map>

#include "atlas_fixture.hpp"
#include "planet_fixture.hpp"
#include "test_dir.hpp"
#include "world/rivers/on_river.hpp"
#include "quarn/core/hash.hpp"

namespace quarn::plugins::planet {
namespace {

// A forest: level-6 tile (20, 20) of face 4 (south of the equator), flat at 100 m, class 2, density 100 %.
struct Forest {
  core::TestDir dir;
  std::shared_ptr<core::Atlas> atlas;
  std::shared_ptr<TreeCatalog> catalog = std::make_shared<TreeCatalog>();
  // Level 8 tile 81 lies inside the level 6 tile 20 that is written to disk (81 / 4 = 20), so
  // placement has to read from a coarser ancestor.
  core::TileKey tile{81, 81, 4, 8};
  std::vector<core::Vec3d> dirs = std::vector<core::Vec3d>(4225);
  std::vector<core::Vec3d> pos = std::vector<core::Vec3d>(4225);
  TreeParams params;

  explicit Forest(std::uint8_t klass = 2, std::uint8_t density = 100, std::uint8_t face = 4) {
    // Must come before the grids and the camera, which are derived from the face. Another face
    // moves the same tile to another latitude, which the season test relies on.
    tile.face = face;
    core::write_height_tile(dir.path(), {20, 20, face, 6}, [](std::uint32_t, std::uint32_t) { return 100; });
    core::write_biome_tile(dir.path(), {20, 20, face, 6}, klass, density);
    atlas = std::make_shared<core::Atlas>(dir.path());
    catalog->models = {{7, 0}, {8, 1}, {9, 0}};
    // One model per kind list, so a tree's model index tells which list it was drawn from.
    catalog->kinds = {std::vector<std::int16_t>{0}, {1}, {2}};
    catalog->variants = {std::vector<std::int16_t>{40, 41}, {50}};
    const double s = 1.0 / 256;
    for (std::size_t j = 0; j < 65; ++j) {
      for (std::size_t i = 0; i < 65; ++i) {
        dirs[j * 65 + i] = testing::at(face, (81 + i / 64.0) * s, (81 + j / 64.0) * s);
        // The vertex grid follows the sphere at a constant height, so the up vectors and positions
        // can be checked with simple geometry.
        pos[j * 65 + i] = dirs[j * 65 + i] * (core::PLANET_RADIUS + 1.4);
      }
    }
    params.camera = core::Vec3f(*core::tile_center_dir(tile) * (core::PLANET_RADIUS + 50.0));
    // Far more than the 64 * 64 = 4096 cells of a chunk, so the budget cuts nothing unless a test
    // lowers it.
    params.tree_budget = 100000;
    params.foliage_range = 1000.0f;
    params.season_cosine = 0.0f;
  }
  TreeInputs inputs(std::uint64_t seed = 517194) const {
    TreeInputs in;
    // A plain pointer into this Forest: the inputs must not be used after it is gone.
    in.atlas = atlas.get();
    in.world_seed = seed;
    in.catalog = catalog;
    return in;
  }
  std::optional<TreeLayer> place(const TreeInputs& in) const { return place_chunk_trees(tile, pos, dirs, params, in); }
};

TEST(TreePlacement, GatesOnLevelDistanceAndCatalogue) {
  Forest f;
  ASSERT_TRUE(f.place(f.inputs()));
  EXPECT_FALSE(place_chunk_trees({40, 40, 4, 7}, f.pos, f.dirs, f.params, f.inputs())) << "level 7: no trees";
  TreeInputs no_catalog = f.inputs();
  no_catalog.catalog = nullptr;
  EXPECT_FALSE(f.place(no_catalog)) << "models not loaded yet";
  // A face spans a quarter turn and level 8 splits it into 256 tiles, so this is the length of a
  // tile's side along the ground.
  const double side = core::kHalfPi / 256 * core::PLANET_RADIUS;
  const core::Vec3d centre = *core::tile_center_dir(f.tile);
  Forest far;
  // Placement reaches as far as foliage_range plus one side; the camera hangs 50 units beyond
  // that, straight above the tile.
  far.params.camera = core::Vec3f(centre * (core::PLANET_RADIUS + 1000.0 + side + 50.0));
  EXPECT_FALSE(far.place(far.inputs())) << "50 units beyond range plus side";
}

TEST(TreePlacement, SameSeedSameForestAnotherSeedAnother) {
  Forest f;
  const auto a = f.place(f.inputs(1)), b = f.place(f.inputs(1)), c = f.place(f.inputs(2));
  ASSERT_TRUE(a && b && c);
  ASSERT_EQ(a->trees.size(), b->trees.size());
  for (std::size_t i = 0; i < a->trees.size(); ++i) {
    EXPECT_EQ(a->trees[i].id, b->trees[i].id);
    EXPECT_EQ(a->trees[i].position, b->trees[i].position);
    EXPECT_EQ(a->trees[i].forward, b->trees[i].forward);
    EXPECT_EQ(a->trees[i].scale, b->trees[i].scale);
  }
  std::size_t same = 0;
  // Ids are compared place by place, so a few chance matches are allowed, but not half the forest.
  for (std::size_t i = 0; i < std::min(a->trees.size(), c->trees.size()); ++i) same += a->trees[i].id == c->trees[i].id;
  EXPECT_LT(same, a->trees.size() / 2) << "another seed gives another forest";
  // Every tree: within its cell's reach, upright on the grid, turned in the tangent plane, sized 2.25-3.75.
  for (const TreeInstance& t : a->trees) {
    EXPECT_NEAR(core::length3(core::Vec3d(t.up)), 1.0, 1e-5);
    EXPECT_NEAR(core::dot3(core::Vec3d(t.up), core::Vec3d(t.forward)), 0.0, 1e-4);
    EXPECT_GE(t.scale, 2.25f);
    EXPECT_LE(t.scale, 3.75f);
    const core::Vec3d cell = *core::cell_center_dir(t.id);
    // The id leads back to the cell's centre; the angle times the radius is the distance on the
    // ground, and the random offset must stay below one unit.
    EXPECT_LT(core::angle_between(cell, core::normalize_or_zero(core::Vec3d(t.position))) * core::PLANET_RADIUS, 1.0);
  }
}

TEST(TreePlacement, AcceptanceFollowsDensityUpToACap) {
  struct Case {
    std::uint8_t density;
    double share;
  };
  // The share is 0.6 * density / 100, capped at 0.95: density 200 would give 1.2. At density 100
  // about 2458 of the 4096 cells carry a tree, and the tolerance of 0.03 is some 123 trees.
  for (const Case& c : {Case{50, 0.3}, Case{100, 0.6}, Case{200, 0.95}}) {
    Forest f(2, c.density);
    const auto layer = f.place(f.inputs());
    ASSERT_TRUE(layer);
    EXPECT_NEAR(static_cast<double>(layer->trees.size()) / (64.0 * 64.0), c.share, 0.03) << +c.density;
  }
}

TEST(TreePlacement, FelledCellsRiversAndVeinsStayFree) {
  Forest f;
  const auto all = f.place(f.inputs());
  ASSERT_TRUE(all && all->trees.size() > 10);
  auto felled = std::make_shared<FelledTrees>();
  const std::uint64_t ids[] = {all->trees[5].id};
  felled->apply(false, {}, ids);
  TreeInputs in = f.inputs();
  in.felled = felled;
  const auto cut = f.place(in);
  ASSERT_EQ(cut->trees.size(), all->trees.size() - 1);
  // k moves only for trees that remain, so both lists must match in order with just the sixth
  // missing. Felling one tree must not change the random draws of the others.
  for (std::size_t i = 0, k = 0; i < all->trees.size(); ++i) {
    if (i == 5) continue;
    EXPECT_EQ(cut->trees[k++].id, all->trees[i].id) << "neighbours unchanged";
  }

  // A vein at the first tree clears a disc of 2.6 units around itself.
  const core::Vec3d vein = *core::cell_center_dir(all->trees[0].id);
  in = f.inputs();
  in.veins = std::make_shared<VeinPointIndex>(build_vein_point_index(std::vector{vein}));
  const auto cleared = f.place(in);
  for (const TreeInstance& t : cleared->trees) {
    EXPECT_GE(core::angle_between(*core::cell_center_dir(t.id), vein) * core::PLANET_RADIUS, 2.6);
  }

  // A wide river across the chunk.
  const double s = 1.0 / 256;
  // The river runs from the left edge to the right edge of the chunk at half its height.
  const auto index = rivers::build_client_river_index(
      std::vector{testing::straight_river(4, 81.0 * s, 81.5 * s, 82.0 * s, 81.5 * s, 10, 100.0f)});
  in = f.inputs();
  // Only the address is stored, so the index must live until place has returned.
  in.rivers = &index;
  const auto dry = f.place(in);
  ASSERT_LT(dry->trees.size(), all->trees.size());
  for (const TreeInstance& t : dry->trees) EXPECT_FALSE(rivers::is_on_river(index, *core::cell_center_dir(t.id)));
}

TEST(TreePlacement, SeasonBudgetAndModels) {
  Forest f;
  // The same season value means winter in one hemisphere and not in the other: face 4 puts the
  // tile south of the equator, face 2 north of it.
  f.params.season_cosine = 0.8f;
  EXPECT_FALSE(f.place(f.inputs())->winter) << "southern tile";
  Forest north(2, 100, 2);
  north.params.season_cosine = 0.8f;
  EXPECT_TRUE(north.place(north.inputs())->winter) << "northern tile";

  f.params.tree_budget = 17;
  // The forest offers far more than 17 trees, so the budget is met exactly.
  EXPECT_EQ(f.place(f.inputs())->trees.size(), 17u);

  f.params.tree_budget = 100000;
  std::map<std::int16_t, int> models;
  const auto layer = f.place(f.inputs());
  for (const TreeInstance& t : layer->trees) {
    ++models[t.model];
    EXPECT_EQ(t.flag, f.catalog->models[static_cast<std::size_t>(t.model)].flag);
    // The model's selector picks the variant list: 40 and 41 for zero, 50 otherwise. A variant
    // from the wrong list would be caught, as the two share no number.
    const auto& variants = f.catalog->variants[f.catalog->models[static_cast<std::size_t>(t.model)].selector ? 1 : 0];
    EXPECT_NE(std::find(variants.begin(), variants.end(), t.variant), variants.end());
  }
  EXPECT_EQ(models.size(), 3u) << "class 2 uses all three kind lists";
}

TEST(TreePlacement, KindListsByClass) {
  struct Case {
    std::uint8_t klass;
    double t;
    int kind;
  };
  // Values on both sides of the limits: class 1 changes from list 2 to list 0 between 0.84 and
  // 0.86, and class 4 goes through 0, 1 and 2 and returns to 0 at 0.9. Class 9 still gives list 0
  // at 0.99.
  for (const Case& c : {Case{1, 0.84, 2}, Case{1, 0.86, 0}, Case{2, 0.5, 0}, Case{2, 0.7, 1}, Case{2, 0.9, 2},
                        Case{3, 0.7, 0}, Case{3, 0.8, 1}, Case{4, 0.3, 0}, Case{4, 0.5, 1}, Case{4, 0.7, 2},
                        Case{4, 0.9, 0}, Case{5, 0.89, 0}, Case{5, 0.95, 1}, Case{9, 0.99, 0}}) {
    EXPECT_EQ(tree_kind(c.klass, c.t), c.kind) << +c.klass << " " << c.t;
  }
}

}  // namespace
}  // namespace quarn::plugins::planet
