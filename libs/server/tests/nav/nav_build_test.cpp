/*
 * Checks how water samples, rivers and veins make cells unwalkable, first through direct lookups
 * while no fine bitmap exists, then in the bitmap that build_nav_fine makes and stores on disk. A
 * synthetic atlas supplies the water, while the tests publish rivers and veins into the context
 * themselves, before the query or build that should see them. The last test covers the limit on
 * biome tiles held in memory.
 */
#include "quarn/server/nav/nav_build.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "atlas_fixture.hpp"
#include "quarn/core/atlas.hpp"
#include "quarn/core/disk_cache.hpp"
#include "quarn/core/rivers.hpp"
#include "quarn/server/nav/grid_geometry.hpp"
#include "quarn/server/nav/walkability.hpp"

namespace quarn::server::nav {
namespace {

// Face 4's centre is (0, 0, 1): longitude moves along u, latitude along v.
Vec3d lat_lon_units(double lat_units, double lon_units) {
  // Arc length divided by the planet's radius, both in planet units, gives the angle in radians.
  return core::lat_lon_to_dir(static_cast<float>(lat_units / kPlanetUnits),
                              static_cast<float>(lon_units / kPlanetUnits));
}

core::RiverIndex straight_river(float width) {
  core::River r;
  r.width = width;
  r.points = {{0.0f, -0.003f}, {0.0f, 0.003f}};  // about 76 units along u through the face centre
  return core::build_river_index(std::vector<core::River>{r});
}

// An atlas whose only biome tile (face 4, level 6, x = y = 32) is land with
// one water sample at (10, 20).
struct SyntheticAtlas : testing::TileAtlas {
  SyntheticAtlas() {
    core::BiomeTile tile = uniform_biome(1, 0);
    tile.classes[20 * 65 + 10] = core::kWaterClass;
    write_biome({32, 32, 4, 6}, tile);
  }
};
// Level 6 has 64 tiles along a face, so a tile spans 16384 / 64 = 256 fine cells, and its 65
// samples lie 256 / 64 = 4 cells apart. Sample (10, 20) of tile 32 therefore starts at cell (8232,
// 8272) and covers 4 x 4 cells.
constexpr std::uint32_t kWaterI = 256 * 32 + 4 * 10, kWaterJ = 256 * 32 + 4 * 20;

TEST(StampRivers, OnlyHalfWidthsOfOneUnitOrMoreBlock) {
  struct Case {
    float width;  // half-width = width / 25 units
    bool blocks;
  };
  for (const Case c : {Case{24.75f, false}, Case{25.0f, true}}) {
    FineBitmap bits = FineBitmap::zeroed();
    stamp_rivers(bits, straight_river(c.width));
    EXPECT_EQ(bits.blocked(cell_of_point(lat_lon_units(0, 0), kFineN)), c.blocks) << c.width;
    // The stamped strip reaches past the half-width: with a half-width of 1, the cell of a point
    // 1.4 units off the line is blocked, while that of a point 3.2 units off is not.
    EXPECT_EQ(bits.blocked(cell_of_point(lat_lon_units(1.4, 10), kFineN)), c.blocks) << c.width;
    EXPECT_FALSE(bits.blocked(cell_of_point(lat_lon_units(3.2, 10), kFineN))) << c.width;
  }
}

TEST(RiverProximity, ListsCellsAlongTheCentreLine) {
  const CellSet near = river_proximity_cells(straight_river(4.0f));
  for (const double lon : {-30.0, 0.0, 30.0}) {
    const GridCell fine = cell_of_point(lat_lon_units(0, lon), kFineN);
    // Proximity cells are blocks of 8 x 8 fine cells, hence the division of both indices by 8.
    EXPECT_TRUE(near.contains(pack_cell({fine.i / 8, fine.j / 8, fine.face})));
  }
  const GridCell far = cell_of_point(lat_lon_units(60, 0), kFineN);
  EXPECT_FALSE(near.contains(pack_cell({far.i / 8, far.j / 8, far.face})));
}

TEST(CellWalkableDirect, WaterRiversAndVeinsBeforeTheBitmapExists) {
  SyntheticAtlas atlas;
  auto nav = make_nav_context(atlas.atlas);
  EXPECT_FALSE(cell_walkable(*nav, {kWaterI + 1, kWaterJ + 3, 4}));
  EXPECT_TRUE(cell_walkable(*nav, {kWaterI + 4, kWaterJ, 4}));
  EXPECT_TRUE(cell_walkable(*nav, {100, 100, 0}));  // no tile there

  const Vec3d vein = lat_lon_units(-200, 300);
  EXPECT_FALSE(any_point_within_radius(*nav, vein, 0.0));  // before the veins are published
  nav->vein_points.set(make_point_grid({vein}));
  EXPECT_FALSE(point_walkable(*nav, vein));
  EXPECT_TRUE(point_walkable(*nav, lat_lon_units(-200, 305)));
  // A vein reaches about 2 units beyond the given radius: 1.9 matches with radius 0, and with
  // radius 0.6 a distance of 2.5 (1.9 left over) matches but 2.7 (2.1 left over) does not.
  EXPECT_TRUE(any_point_within_radius(*nav, lat_lon_units(-200, 301.9), 0.0));
  EXPECT_TRUE(any_point_within_radius(*nav, lat_lon_units(-200, 302.5), 0.6));
  EXPECT_FALSE(any_point_within_radius(*nav, lat_lon_units(-200, 302.7), 0.6));

  const Vec3d on_river = lat_lon_units(0, 0);
  EXPECT_TRUE(point_walkable(*nav, on_river));
  auto index = straight_river(100.0f);  // half-width 4 units
  // The proximity cells have to be taken from the index before the next line moves it into the
  // context.
  nav->river_near.set(river_proximity_cells(index));
  nav->rivers.set(std::move(index));
  EXPECT_FALSE(point_walkable(*nav, on_river));
  EXPECT_TRUE(point_walkable(*nav, lat_lon_units(8, 0)));
}

TEST(BuildNavFine, MarksWaterAndVeinsAndReloadsIdenticalBitmapFromCache) {
  SyntheticAtlas atlas;
  const auto cache = atlas.dir.path() / "cache";
  ::setenv("QUARN_CACHE_DIR", cache.c_str(), 1);
  const Vec3d vein = lat_lon_units(-200, 300);
  auto build = [&] {
    auto nav = make_nav_context(atlas.atlas);
    nav->river_near.set(CellSet{});
    nav->vein_points.set(make_point_grid({vein}));
    build_nav_fine(*nav);
    EXPECT_EQ(nav->fine_faces_done.load(), kFaces);
    return nav->fine.get();
  };
  {
    // A stored payload one byte short is ignored and the bitmap rebuilt.
    auto probe = make_nav_context(atlas.atlas);
    // The probe gets the same vein as build() so that both arrive at the same fingerprint; under
    // another one, the short payload would not be the entry that build() looks up.
    probe->vein_points.set(make_point_grid({vein}));
    // With all bits set, a payload wrongly accepted would show land as blocked and fail the
    // EXPECT_FALSE checks below.
    const std::vector<std::uint8_t> short_payload(kFineBitmapBytes - 1, 0xFF);
    core::cache_store("nav_fine", vein_fingerprint(*probe), core::atlas_cache_fingerprint(atlas.atlas), short_payload);
  }
  const auto built = build();
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->blocked({kWaterI, kWaterJ, 4}));
  EXPECT_TRUE(built->blocked({kWaterI + 3, kWaterJ + 3, 4}));
  EXPECT_FALSE(built->blocked({kWaterI + 4, kWaterJ, 4}));
  EXPECT_TRUE(built->blocked(cell_of_point(vein, kFineN)));
  EXPECT_FALSE(built->blocked(cell_of_point(lat_lon_units(-200, 305), kFineN)));

  bool stored = false;
  for (const auto& e : std::filesystem::directory_iterator(cache))
    stored |= e.path().string().find("nav_fine-") != std::string::npos;
  ASSERT_TRUE(stored);
  const auto loaded = build();
  ::unsetenv("QUARN_CACHE_DIR");
  ASSERT_TRUE(loaded);
  // Two separate bitmaps are needed here, or the comparison below would match one with itself.
  ASSERT_NE(loaded.get(), built.get());
  EXPECT_EQ(std::memcmp(loaded->words().data(), built->words().data(), kFineBitmapBytes), 0);
}

TEST(NavBiomeTile, CacheEmptiesWhenFullBeforeStoringANewTile) {
  SyntheticAtlas atlas;
  auto nav = make_nav_context(atlas.atlas);
  // The atlas has no tiles on face 5, so failed lookups are held too. The store is emptied when it
  // already holds more than 8192 entries: the 8193rd tile still fits, and the next new one leaves
  // only itself.
  for (std::uint32_t k = 0; k < 8193; ++k) nav_biome_tile(*nav, {k % 64, k / 64, 5, 6});
  EXPECT_EQ(nav->atlas->biomes.tiles.size(), 8193u);
  nav_biome_tile(*nav, {0, 0, 5, 6});  // already held: no change
  EXPECT_EQ(nav->atlas->biomes.tiles.size(), 8193u);
  EXPECT_TRUE(nav_biome_tile(*nav, {32, 32, 4, 6}));
  EXPECT_EQ(nav->atlas->biomes.tiles.size(), 1u);
}

}  // namespace
}  // namespace quarn::server::nav
