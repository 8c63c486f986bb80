/*
 * Checks how a terrain tile's raw samples become conditioned heights, water levels and classes. A
 * test fills an in-memory atlas, hands its loader to build_source_tile, with or without a river
 * index, and reads single samples of the result. Neighbouring tiles come through the same loader,
 * so the atlas's load counts show which ones were requested. The last test puts a cache in front
 * of the build and checks when it empties and what it refuses to keep.
 */
#include "world/planet/source_tile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "planet_fixture.hpp"

namespace quarn::plugins::planet {
namespace {

using testing::flat_layers;
using testing::make_layers;
using testing::MemoryAtlas;

// Layers are row-major, 65 samples to a row: column 0 of row 32 is element 32 * 65 = 2080.
float at(const std::vector<float>& layer, int i, int j) { return layer[static_cast<std::size_t>(j) * 65 + i]; }

TEST(SourceTile, FloorsAndWaterLevelsByClass) {
  struct Case {
    std::uint8_t klass;
    float height;
    float conditioned;
    float water_level;
  };
  // Infinity stands for "no water here" in the water level layer; EXPECT_EQ compares it exactly.
  const float inf = std::numeric_limits<float>::infinity();
  for (const Case& c : {
           Case{6, 0, 1, inf},      // land is lifted to 1 m
           Case{255, 0, 0, inf},    // no biome is not floored
           Case{12, 3, -0.5f, 0},   // shallow inland water sinks below sea level
           Case{12, 4, 4, 4},       // a lake keeps its level
           Case{255, -20, -20, 0},  // the sea
       }) {
    MemoryAtlas atlas;
    const core::TileKey key{1, 1, 4, 2};
    atlas.put(key, flat_layers(c.height, c.klass));
    const auto tile = build_source_tile(key, atlas.loader(), nullptr);
    ASSERT_TRUE(tile);
    // First corner, centre (32 * 65 + 32 = 2112) and last corner of the 4225 samples, so borders
    // without a neighbour in the atlas must hold the same values as the middle.
    for (int n : {0, 2112, 4224}) {
      EXPECT_FLOAT_EQ(tile->heights[n], c.conditioned) << +c.klass << " at " << c.height;
      EXPECT_EQ(tile->water_levels[n], c.water_level) << +c.klass << " at " << c.height;
    }
  }
}

TEST(SourceTile, NeighboursLoadOnceAndNeverAcrossTheFaceEdge) {
  MemoryAtlas atlas;
  // Level 1 has two tiles per side, so tile (0, 0) has neighbours inside the face only to the
  // right, below and on the diagonal. The diagonal one is not in the atlas, yet the request for it
  // counts among the four loads.
  const core::TileKey key{0, 0, 4, 1};
  atlas.put(key, flat_layers(50, 6));
  atlas.put({1, 0, 4, 1}, flat_layers(54, 6));  // to the right: its samples join the smoothing
  atlas.put({0, 1, 4, 1}, flat_layers(50, 6));
  const auto tile = build_source_tile(key, atlas.loader(), nullptr);
  ASSERT_TRUE(tile);
  for (const auto& [k, n] : atlas.loads) {
    EXPECT_EQ(n, 1) << "tile loaded more than once";
    EXPECT_EQ(std::get<0>(k), 4) << "a tile of another face was read";
  }
  EXPECT_EQ(atlas.loads.size(), 4u) << "own tile and its three neighbours inside the face";
  EXPECT_FLOAT_EQ(at(tile->heights, 0, 32), 50.0f) << "the face edge repeats the tile's own samples";
  EXPECT_GT(at(tile->heights, 64, 32), 51.0f) << "the right edge is smoothed with its neighbour";
}

TEST(SourceTile, LakesAreLevelledAndShapeTheirShores) {
  MemoryAtlas atlas;
  const core::TileKey key{1, 1, 4, 2};
  // The lake's raw heights run from 10 to 14 by row. Sample (5, 3) starts at 13 and must come out
  // at 10, the lowest.
  atlas.put(key, make_layers([](int i, int j) { return i < 20 ? 10.0f + static_cast<float>(j % 5) : 100.0f; },
                             [](int i, int) -> std::uint8_t { return i < 20 ? 12 : 6; }));
  const auto tile = build_source_tile(key, atlas.loader(), nullptr);
  ASSERT_TRUE(tile);
  EXPECT_FLOAT_EQ(at(tile->levelled_heights, 5, 3), 10.0f);
  EXPECT_FLOAT_EQ(at(tile->levelled_heights, 19, 60), 10.0f);
  EXPECT_FLOAT_EQ(at(tile->water_levels, 20, 30), 10.0f);
  // One step from the water: pulled most of the way down to 1.5 m above it.
  const float f = 1.0f - 1.0f / 6.0f;
  // Worked through: f = 5/6, the smoothstep gives 0.926 and g = 0.833, so the shore sample lands
  // at 11.5 * 0.833 + 100 * 0.167 = 26.25 m. At six steps f is 0 and the height stays at 100.
  const float g = 0.9f * f * f * (3.0f - 2.0f * f);
  EXPECT_NEAR(at(tile->heights, 20, 30), 11.5f * g + 100.0f * (1.0f - g), 1e-3f);
  EXPECT_FLOAT_EQ(at(tile->heights, 25, 30), 100.0f) << "six steps away: untouched";
  EXPECT_FLOAT_EQ(at(tile->heights, 40, 30), 100.0f);
}

TEST(SourceTile, NarrowWaterTracingARiverBecomesLand) {
  const core::TileKey key{10, 10, 4, 5};
  // Level 5 has 32 tiles per side, so this u falls exactly on column 32 of tile 10, the column
  // given inland water below.
  const double u = (10 + 32.0 / 64.0) / 32.0;
  const auto river = testing::straight_river(4, u, 10.0 / 32.0, u, 11.0 / 32.0, 12, 20.0f);
  const auto index = rivers::build_client_river_index(std::vector{river});
  MemoryAtlas atlas;
  // A one-sample line of inland water along the river and a wide lake elsewhere.
  atlas.put(key, make_layers([](int, int) { return 10.0f; },
                             [](int i, int j) -> std::uint8_t {
                               if (i == 32) return 12;
                               if (i >= 40 && i < 60 && j >= 20 && j < 50) return 12;
                               return 6;
                             }));
  const auto with_rivers = build_source_tile(key, atlas.loader(), &index);
  const auto without = build_source_tile(key, atlas.loader(), nullptr);
  ASSERT_TRUE(with_rivers && without);
  EXPECT_EQ(with_rivers->classes[30 * 65 + 32], 8);
  // The control: without an index the same sample keeps class 12, so the change to 8 comes from
  // the river alone.
  EXPECT_EQ(without->classes[30 * 65 + 32], 12);
  EXPECT_EQ(with_rivers->classes[35 * 65 + 42], 12) << "the wide lake stays water";
}

TEST(SourceTile, ReliefIsTheWrappingHeaderDifference) {
  struct Case {
    std::int16_t low, high;
    float relief;
  };
  // The difference is kept in 16 bits: 30000 - (-30000) = 60000, which wraps to 60000 - 65536 =
  // -5536. The samples are all 5 m, so the relief can only come from the header's low and high.
  for (const Case& c : {Case{-10, 30, 40}, Case{5, 5, 0}, Case{-30000, 30000, -5536}}) {
    MemoryAtlas atlas;
    const core::TileKey key{0, 0, 1, 0};
    atlas.put(key,
              make_layers([](int, int) { return 5.0f; }, [](int, int) -> std::uint8_t { return 6; }, 0, c.low, c.high));
    EXPECT_EQ(build_source_tile(key, atlas.loader(), nullptr)->relief, c.relief);
  }
}

TEST(SourceTileCache, EmptiesWhenFullAndRetriesWhatFailed) {
  SourceTileCache cache;
  for (std::uint32_t i = 0; i < 384; ++i) cache.insert({i, 0, 0, 9}, SourceTile{});
  // The size is checked before inserting: with 384 entries held the next one still goes in, giving
  // 385, and the insert after that clears everything first and leaves only itself.
  cache.insert({384, 0, 0, 9}, SourceTile{});
  EXPECT_EQ(cache.size(), 385u);
  cache.insert({385, 0, 0, 9}, SourceTile{});
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_NE(cache.find({385, 0, 0, 9}), nullptr);

  MemoryAtlas atlas;
  const core::TileKey key{3, 3, 2, 3};
  EXPECT_EQ(source_tile(cache, key, atlas.loader(), nullptr), nullptr);
  EXPECT_EQ(cache.size(), 1u) << "a failed build is not cached";
  atlas.put(key, flat_layers(20, 6));
  const auto built = source_tile(cache, key, atlas.loader(), nullptr);
  ASSERT_NE(built, nullptr) << "the next request tries again";
  EXPECT_EQ(source_tile(cache, key, atlas.loader(), nullptr), built) << "then served from the cache";
}

}  // namespace
}  // namespace quarn::plugins::planet
