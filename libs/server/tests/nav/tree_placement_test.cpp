#include "quarn/server/nav/tree_placement.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "quarn/core/atlas.hpp"
#include "quarn/core/disk_cache.hpp"
#include "quarn/core/hash.hpp"
#include "quarn/core/rivers.hpp"
#include "quarn/server/nav/walkability.hpp"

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

  core::TreeIndex index;
  constexpr std::uint8_t kFace4[] = {4};
  grow_trees(*nav, 42, kFace4, index);
  const auto face = index.face_words(4);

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

// The index is grown with its progress in the log, stored, and read back
// bit for bit on the next start; a damaged entry is reported and rebuilt.
TEST(BuildTreeIndex, LogsProgressStoresAndReloadsAndRebuildsADamagedEntry) {
  ForestAtlas forest;
  const auto cache = forest.dir.path() / "cache";
  ::setenv("QUARN_CACHE_DIR", cache.c_str(), 1);
  ::unsetenv("QUARN_NO_CACHE");
  auto build = [&] {
    auto nav = make_nav_context(forest.atlas);
    ::testing::internal::CaptureStderr();
    build_tree_index(*nav, 42);
    std::string log = ::testing::internal::GetCapturedStderr();
    return std::pair{nav->tree_index.get(), std::move(log)};
  };
  const auto [grown, grow_log] = build();
  for (const char* line : {"nav: indice alberi al 25%", "nav: indice alberi al 50%", "nav: indice alberi al 75%",
                           "nav: indice alberi costruito ("})
    EXPECT_NE(grow_log.find(line), std::string::npos) << line << " in " << grow_log;
  ASSERT_GT(core::tree_index_count(*grown), 50000u);

  const auto [loaded, load_log] = build();
  EXPECT_NE(load_log.find("nav: indice alberi da cache ("), std::string::npos) << load_log;
  EXPECT_TRUE(std::equal(loaded->bytes().begin(), loaded->bytes().end(), grown->bytes().begin()));

  const std::uint64_t b = core::atlas_cache_fingerprint(forest.atlas);
  core::cache_store("tree_index", 42, b, std::vector<std::uint8_t>(1000, 0xFF));
  const auto [rebuilt, rebuild_log] = build();
  ::unsetenv("QUARN_CACHE_DIR");
  EXPECT_NE(rebuild_log.find("cache 'tree_index': voce danneggiata (1000 byte invece di 201326592)"), std::string::npos)
      << rebuild_log;
  EXPECT_NE(rebuild_log.find("nav: indice alberi costruito ("), std::string::npos);
  EXPECT_TRUE(std::equal(rebuilt->bytes().begin(), rebuilt->bytes().end(), grown->bytes().begin()));
}

// The placement rule as written, cell by cell through the shared atlas: the
// block's probe gives the chance and the dry-land test, then each cell's own
// draw, slope, river and vein tests.
bool rule_grows_tree(const NavContext& nav, std::uint64_t seed, const GridCell& cell) {
  const core::Atlas& atlas = *nav.atlas;
  const std::uint32_t bx = cell.i / 4, by = cell.j / 4;
  const Vec3d probe = *core::face_uv_to_dir(cell.face, (4 * bx + 0.5) / kFineN, (4 * by + 0.5) / kFineN);
  const core::BiomeSample b = core::sample_biome(atlas, probe);
  if (b.tree_density <= 0.02 || b.biome_class == core::kWaterClass || b.biome_class == core::kNoDataClass) return false;
  const auto probe_h = core::sample_height(atlas, probe);
  if (!probe_h || *probe_h < 1.0f) return false;
  const float chance = std::min(0.95f, b.tree_density * 0.6f);
  const std::uint64_t salt = core::splitmix_next(seed ^ 0x77ee);
  const double draw = core::splitmix_frac(core::splitmix_next(core::splitmix_next(pack_cell(cell) ^ salt) | 1));
  if (draw > chance) return false;
  const Vec3d c = cell_centre(cell, kFineN);
  const auto h = core::sample_height(atlas, c);
  if (!h || *h < 1.0f || core::atlas_slope(atlas, c) > 0.55) return false;
  if (const core::RiverIndex* rivers = nav.rivers.get(); rivers && core::river_hit_at(*rivers, c, 0.5, 40, 0)) return false;
  return !any_point_within_radius(nav, c, 0.6);
}

// Tiles that reach every branch of the tile-wise growth: a cliff steep enough
// to fail the slope test, ground below 1 m, water, no trees, a tile on the
// edge of face 4 whose slope tests read face 0, a tile whose neighbours are
// missing, a river and veins.
struct MixedAtlas : testing::TileAtlas {
  MixedAtlas() {
    core::HeightTile cliff;
    core::BiomeTile mixed = uniform_biome(2, 120);
    for (std::uint32_t j = 0; j < 65; ++j) {
      for (std::uint32_t i = 0; i < 65; ++i) {
        cliff.samples.push_back(static_cast<std::int16_t>(i < 30 ? 50 : i < 34 ? (j < 40 ? 2900 : 400) : j < 8 ? 0 : 700));
        const std::size_t k = i + 65 * j;
        if (i > 50 && j > 50) mixed.classes[k] = core::kWaterClass;
        if (j > 60) mixed.tree_density[k] = 1;
        if (i < 4) mixed.tree_density[k] = static_cast<std::uint8_t>(30 + 10 * j);
      }
    }
    for (const core::TileKey key : {core::TileKey{31, 31, 4, 6}, core::TileKey{32, 31, 4, 6}, core::TileKey{31, 32, 4, 6},
                                    core::TileKey{63, 20, 4, 6}, core::TileKey{10, 50, 4, 6}}) {
      write_biome(key, mixed);
      write_height(key, cliff);
    }
    write_flat_height({32, 32, 4, 6}, 3200);  // a neighbour without biome: no trees of its own
    write_biome({12, 12, 4, 6}, mixed);         // gentle ground: every slope test passes
    write_flat_height({12, 12, 4, 6}, 40);
    write_flat_height({13, 12, 4, 6}, 900);
    write_flat_height({0, 20, 0, 6}, 3100);     // across the edge of face 4
  }
};

TEST(TreePlacement, TileWiseGrowthIsTheRuleCellForCell) {
  MixedAtlas atlas;
  auto nav = make_nav_context(atlas.atlas);
  const Vec3d river_start = cell_centre({256 * 31 + 20, 256 * 31 + 10, 4}, kFineN);
  const Vec3d river_end = cell_centre({256 * 32 + 200, 256 * 32 + 90, 4}, kFineN);
  core::River river;
  river.width = 120;
  for (const Vec3d& p : {river_start, river_end})
    river.points.emplace_back(static_cast<float>(std::asin(p.y)), static_cast<float>(std::atan2(p.x, p.z)));
  nav->rivers.set(core::build_river_index(std::vector<core::River>{river}));
  nav->vein_points.set(make_point_grid({cell_centre({256 * 31 + 100, 256 * 31 + 100, 4}, kFineN),
                                        cell_centre({256 * 63 + 254, 256 * 20 + 30, 4}, kFineN)}));

  core::TreeIndex index;
  constexpr std::uint8_t kFaces04[] = {0, 4};
  grow_trees(*nav, 9, kFaces04, index);
  std::uint64_t want = 0;
  for (const auto& [tx, ty] : {std::pair{31u, 31u}, {32u, 31u}, {31u, 32u}, {63u, 20u}, {10u, 50u}, {12u, 12u}}) {
    for (std::uint32_t j = 256 * ty; j < 256 * (ty + 1); ++j) {
      for (std::uint32_t i = 256 * tx; i < 256 * (tx + 1); ++i) {
        const bool tree = rule_grows_tree(*nav, 9, {i, j, 4});
        want += tree;
        ASSERT_EQ(index.has_tree(4, i, j), tree) << "cell " << i << "," << j;
      }
    }
  }
  EXPECT_GT(want, 100000u);
  EXPECT_EQ(core::tree_index_count(index), want);  // and nowhere else
}

}  // namespace
}  // namespace quarn::server::nav
