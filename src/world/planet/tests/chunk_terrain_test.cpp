/*
 * Checks how the grid of one chunk is sampled from an atlas tile: heights, biome classes, shore
 * field, relief noise and river channels. The ChunkTerrain tests mostly run build_chunk_terrain
 * through Grid, which finds the source tile or its nearest ancestor; the ChunkStages tests call
 * single steps, mainly on a SourceTile filled by hand, where expected values can be worked out.
 * Positions in a source tile are counted in samples from 0 to 64. Detail comes in by level: relief
 * noise from 7, its finest octave from 8, shore detail from 9.
 */
#include "world/planet/chunk_terrain.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "planet_fixture.hpp"
#include "quarn/core/noise.hpp"

namespace quarn::plugins::planet {
namespace {

using testing::flat_layers;
using testing::make_layers;
using testing::MemoryAtlas;

TEST(ChunkTerrain, SourceAddressing) {
  struct Case {
    core::TileKey chunk;
    std::uint8_t source_level;
    core::TileKey key;
    double span, ox, oy;
  };
  // Chunk x 5 at level 7 halves to source tile 2, remainder 1: span 64 / 2 = 32, offset 32. From
  // level 12 to 6 the factor is 64, so x 100 is tile 1, offset 36, span 1. From 5 to 3 it is 4: x
  // 13 is tile 3, remainder 1, offset 16.
  for (const Case& c : {
           Case{{5, 2, 3, 7}, 6, {2, 1, 3, 6}, 32, 32, 0}, Case{{3, 3, 1, 4}, 4, {3, 3, 1, 4}, 64, 0, 0},
           Case{{100, 7, 0, 12}, 6, {1, 0, 0, 6}, 1, 36, 7},
           Case{{13, 6, 2, 5}, 3, {3, 1, 2, 3}, 16, 16, 32},  // an ancestor further up serves a sparse atlas
       }) {
    const ChunkSource s = chunk_source_at(c.chunk, c.source_level);
    EXPECT_EQ(s.key, c.key);
    EXPECT_EQ(s.span, c.span);
    EXPECT_EQ(s.offset_x, c.ox);
    EXPECT_EQ(s.offset_y, c.oy);
  }
  // Vertex (64, 64) of chunk (5, 2) at level 7 reads source sample (64, 32).
  const ChunkSource s = chunk_source_at({5, 2, 3, 7}, 6);
  // The right edge of an odd chunk ends on the source's last column, 64, so its vertices stay
  // within the one tile.
  EXPECT_EQ(s.offset_x + s.span, 64.0);
  EXPECT_EQ(s.offset_y + s.span, 32.0);
}

// One cache serves the builds of a Grid, so a test can look up the source tile a build has read.
struct Grid {
  MemoryAtlas atlas;
  SourceTileCache cache;
  std::optional<ChunkTerrain> build(const core::TileKey& key, const rivers::ClientRiverIndex* rivers = nullptr,
                                    float river_scale = 40.0f) {
    return build_chunk_terrain(key, river_scale, {&cache, atlas.loader(), rivers});
  }
};

TEST(ChunkTerrain, CoarseChunksTakeTheSourceAsItIs) {
  Grid g;
  g.atlas.put({1, 2, 4, 2}, make_layers([](int i, int j) { return 200.0f + 60.0f * i + 10.0f * j; },
                                        [](int, int) -> std::uint8_t { return 6; }));
  const auto t = g.build({1, 2, 4, 2});
  ASSERT_TRUE(t);
  const auto src = g.cache.find({1, 2, 4, 2});
  ASSERT_TRUE(src);
  for (std::size_t n : {0u, 33u, 2112u, 4224u}) {
    EXPECT_FLOAT_EQ(t->heights[n], src->heights[n]) << "no relief noise, no carving below level 7";
    EXPECT_EQ(t->carve[n], 0.0f);
  }
  EXPECT_FALSE(g.build({0, 0, 4, 2})) << "no tile, no ancestor: no grid";
}

TEST(ChunkTerrain, MissingSourceFallsBackToTheNearestAncestor) {
  Grid g;
  g.atlas.put({0, 0, 4, 0}, flat_layers(300, 6));
  const auto t = g.build({5, 9, 4, 4});
  ASSERT_TRUE(t) << "levels 4 to 1 are missing, level 0 serves";
  EXPECT_FLOAT_EQ(t->heights[2112], 300.0f);
}

TEST(ChunkTerrain, ReliefNoiseOctavesByLevel) {
  // Flat land: the amplitude is its floor of 1 m, so the noise shows as it is.
  for (std::uint8_t level : {7, 8, 9}) {
    Grid g;
    const std::uint32_t shift = level - 6;
    const core::TileKey key{20u << shift, 20u << shift, 4, level};
    g.atlas.put({20, 20, 4, 6}, flat_layers(100, 6));
    const auto t = g.build(key);
    ASSERT_TRUE(t);
    const std::size_t i = 10, j = 20;
    // Noise coordinates count level 9 grid steps, so a place on the planet has the same noise at
    // each level. Vertex 10 of chunk 40 at level 7 is at (10 + 2560) * 4 = 10280. Steps there are
    // 4 wide, as wide as the finest octave, which is left out below level 8.
    const double scale = std::ldexp(1.0, 9 - level);
    const double gx = (i + 64.0 * key.x) * scale, gy = (j + 64.0 * key.y) * scale;
    double noise = core::value_noise(0x7e44a0001, 4, gx, gy, 64) + 0.45 * core::value_noise(0x6e44a0001, 4, gx, gy, 16);
    if (level >= 8) noise += 0.18 * core::value_noise(0x5e44a0001, 4, gx, gy, 4);
    EXPECT_NEAR(t->heights[j * 65 + i], 100.0 + noise, 1e-3) << "level " << +level;
  }
}

TEST(ChunkTerrain, ShoreDetailFromLevelNine) {
  for (std::uint8_t level : {8, 9, 10}) {
    Grid g;
    g.atlas.put({20, 20, 4, 6}, flat_layers(100, 6));
    const std::uint32_t shift = level - 6;
    const auto t = g.build({20u << shift, 20u << shift, 4, level});
    ASSERT_TRUE(t);
    double spread = 0.0;
    for (float s : t->shore) spread = std::max(spread, std::fabs(s + 1.0));
    if (level == 8) {
      EXPECT_EQ(spread, 0.0) << "dry land is exactly -1 without detail";
    } else {
      EXPECT_GT(spread, 0.01) << "level " << +level;
      EXPECT_LE(spread, level == 9 ? 0.425 + 1e-6 : 0.675 + 1e-6) << "level " << +level;
    }
  }
}

TEST(ChunkTerrain, WaterRuleNeedsTwelveMetres) {
  // Lake (class 12) left of column 32, land right of it, everything at one height.
  // Column 63 of an even level-7 chunk sits at source column 31.5: its plain
  // sample is land, its jittered one sometimes water.
  for (float h : {11.0f, 12.0f}) {
    Grid g;
    g.atlas.put({10, 10, 4, 6},
                make_layers([h](int, int) { return h; }, [](int i, int) -> std::uint8_t { return i < 32 ? 12 : 6; }));
    const auto t = g.build({20, 20, 4, 7});
    ASSERT_TRUE(t);
    int water = 0;
    // The jitter differs from row to row, so the whole column is counted: at 11 m some rows must
    // read water, at 12 m none may.
    for (std::size_t j = 0; j < 65; ++j) water += t->classes[j * 65 + 63] == 12;
    if (h >= 12.0f) {
      EXPECT_EQ(water, 0) << "at 12 m the plain sample's class wins";
    } else {
      EXPECT_GT(water, 0) << "below 12 m the jittered water sample stays";
    }
  }
}

TEST(ChunkTerrain, BicubicUnlessItsOvershootCrossesSeaLevel) {
  SourceTile t;
  t.heights.assign(4225, 0.0f);
  // Along row 0: a quadratic slope, then a cliff whose cubic undershoots below 0.
  for (int i = 0; i < 20; ++i) t.heights[i] = static_cast<float>(i * i);
  const float cliff[] = {100, 100, 0, 1, 1, 1};
  for (int k = 0; k < 6; ++k) t.heights[30 + k] = cliff[k];
  // 10.5 squared; a straight line between 100 and 121 would give 110.5.
  EXPECT_DOUBLE_EQ(source_height(t, 10.5, 0.0), 110.25) << "the cubic reproduces the quadratic";
  // The samples around 32.5 are 100, 0, 1 and 1, and the cubic gives (-100 + 0 + 9 - 1) / 16 =
  // -5.75. That would put land below the sea, so the mean of 0 and 1 is used.
  EXPECT_DOUBLE_EQ(source_height(t, 32.5, 0.0), 0.5) << "cubic -5.75, bilinear 0.5: the bilinear value";
  EXPECT_DOUBLE_EQ(source_height(t, 64.0, 64.0), 0.0) << "the far corner reads clamped samples";
}

TEST(ChunkTerrain, RiversCarveChannelsIntoLandOnly) {
  // A river straight down column 32 of level-8 chunk (80, 80) on face 4.
  const double u = (80 + 32.0 / 64.0) / 256.0;
  auto river = testing::straight_river(4, u, 79.0 / 256.0, u, 82.0 / 256.0, 30, 0.0f);
  river.widths.assign(river.points.size(), 0.0f);  // wmax 4: the channel is 0.8 grid spacings wide
  const auto index = rivers::build_client_river_index(std::vector{river});
  struct Case {
    float height;
    std::uint8_t klass;
    float centre_height, centre_carve;
  };
  // The channel is 20 m deep but stops at 1 m: 100 goes to 80, while 5 ends at 1 and loses only
  // about 4. Sea floor at -50 gets no channel and no mask.
  for (const Case& c : {Case{100, 6, 80, 20}, Case{5, 6, 1, 4}, Case{-50, 255, -50, 0}}) {
    Grid g;
    g.atlas.put({20, 20, 4, 6}, flat_layers(c.height, c.klass));
    const auto t = g.build({80, 80, 4, 8}, &index);
    ASSERT_TRUE(t);
    float max_mask = 0.0f;
    for (std::size_t n = 0; n < 4225; ++n) {
      EXPECT_TRUE(t->heights[n] < 0.0f || t->heights[n] >= 1.0f) << "a carved vertex stays at 1 m or more";
      max_mask = std::max(max_mask, t->river_mask[n]);
    }
    const std::size_t centre = 32 * 65 + 32, far = 32 * 65 + 5;
    // At 100 m the full depth is cut whatever the noise, so the check can be tight; at 5 m the
    // loss depends on the height with its noise, hence 2.0.
    EXPECT_NEAR(t->carve[centre], c.centre_carve, c.height > 50 ? 1e-3 : 2.0) << c.height;
    EXPECT_EQ(t->carve[far], 0.0f);
    if (c.height > 50) {
      EXPECT_NEAR(t->heights[centre] + t->carve[centre], 100.0f, 2.0f) << "the carve is the height removed";
      EXPECT_NEAR(t->heights[centre], c.centre_height, 2.0f);
    } else if (c.height > 0) {
      EXPECT_EQ(t->heights[centre], 1.0f);
    }
    EXPECT_EQ(max_mask > 0.5f, c.height >= 0.0f) << "only land gets a channel";
  }
}

// A source tile of one height and class, for the stages.
SourceTile plain_tile(float height, std::uint8_t klass) {
  SourceTile t;
  t.heights.assign(4225, height);
  t.classes.assign(4225, klass);
  t.values.assign(4225, 50);
  return t;
}

TEST(ChunkStages, BiomeTakesTheJitteredSampleUnlessItFloodsHighLand) {
  struct Case {
    std::uint8_t jittered, plain;
    double height;
    std::uint8_t klass;
  };
  // The plain sample wins only where the jittered one is inland water, the plain one isn't and the
  // height is 12 or more. No biome at 40 m is kept, as it isn't inland water.
  for (const Case& c : {Case{kInlandWater, 6, 11.99, kInlandWater}, Case{kInlandWater, 6, 12.0, 6},
                        Case{kInlandWater, kInlandWater, 40.0, kInlandWater}, Case{6, kInlandWater, 40.0, 6},
                        Case{kNoBiome, 6, 40.0, kNoBiome}}) {
    SourceTile t = plain_tile(0.0f, 0);
    t.classes[7] = c.jittered;
    t.values[7] = 70;
    t.classes[9] = c.plain;
    t.values[9] = 90;
    // Samples 7 and 9 hold different values, so the test sees whether class, value and index come
    // from one sample.
    const BiomePick b = pick_biome(t, 7, 9, c.height);
    EXPECT_EQ(b.klass, c.klass) << +c.jittered << " " << +c.plain << " " << c.height;
    EXPECT_EQ(b.sample, c.klass == c.jittered ? 7u : 9u);
    EXPECT_EQ(b.value, b.sample == 7 ? 70 : 90) << "the value comes with its class";
  }
}

TEST(ChunkStages, JitterFadesAtTheTileEdgeAndShrinksWithTheLevel) {
  for (const int level : {3, 6, 7, 12}) {
    // Largest shift in source samples: 2.2 / 64, about 0.034, at level 3, and 2.2 / 8 = 0.275 from
    // level 6 on.
    const double reach = 2.2 / (level <= 6 ? std::ldexp(1.0, 9 - level) : 8.0);
    for (const auto& [cx, cy] : {std::pair{0.0, 30.0}, {64.0, 30.0}, {30.0, 0.0}, {30.0, 64.0}}) {
      // Without the fade two tiles that share an edge could pick different classes for the same
      // place.
      const auto j = biome_jitter(2, level, cx, cy, 1234.5, 678.25);
      EXPECT_EQ(j, (std::array<double, 2>{cx, cy})) << "on the edge a vertex reads its own sample";
    }
    double moved = 0.0;
    // At a single place the jitter may be close to zero, so many are tried and the largest shift
    // is kept.
    for (double g = 0.0; g < 4000.0; g += 97.0) {
      const auto j = biome_jitter(2, level, 30.0, 20.0, g, 2.0 * g);
      EXPECT_LE(std::max(std::fabs(j[0] - 30.0), std::fabs(j[1] - 20.0)), reach) << level;
      moved = std::max(moved, std::fabs(j[0] - 30.0));
    }
    EXPECT_GT(moved, 0.2 * reach) << "inside the tile the jitter moves the sample";
  }
}

TEST(ChunkStages, ReliefAmplitudeFollowsTheSlopeWithinTheTilesCap) {
  // Level 9: all three octaves; noise coordinates of some vertex.
  const double gx = 5000.0, gy = 7000.0;
  const double noise = core::value_noise(0x7e44a0001, 4, gx, gy, 64) + 0.45 * core::value_noise(0x6e44a0001, 4, gx, gy, 16) +
                       0.18 * core::value_noise(0x5e44a0001, 4, gx, gy, 4);
  struct Case {
    float rise;    // metres per source sample along x
    float relief;  // the tile's relief header
    double amplitude;
  };
  // A rise of 10 asks for 8, which a relief of 1000 allows; relief 100 caps it at 5 and relief 0
  // at 1.5. Flat land keeps 1, and the steepest case stops at 45.
  for (const Case& c : {Case{0.0f, 1000.0f, 1.0}, Case{10.0f, 1000.0f, 8.0}, Case{10.0f, 0.0f, 1.5},
                        Case{10.0f, 100.0f, 5.0}, Case{500.0f, 1e6f, 45.0}}) {
    SourceTile t = plain_tile(0.0f, 6);
    for (std::size_t n = 0; n < 4225; ++n) t.heights[n] = c.rise * static_cast<float>(n % 65);
    t.relief = c.relief;
    EXPECT_NEAR(relief_noise(t, 9, 4, 20.25, 30.5, gx, gy), noise * c.amplitude, 1e-9) << c.rise << " " << c.relief;
  }
  EXPECT_EQ(relief_noise(plain_tile(0.0f, 6), 7, 4, 20.0, 30.0, gx, gy),
            core::value_noise(0x7e44a0001, 4, gx, gy, 64) + 0.45 * core::value_noise(0x6e44a0001, 4, gx, gy, 16))
      << "level 7 leaves out the finest octave";
}

TEST(ChunkStages, ShoreIsTheShareOfWaterWithDetailOnFineGrids) {
  // Water (inland class, or no biome below the sea) in columns up to 10, land beyond.
  SourceTile t = plain_tile(5.0f, 6);
  for (std::size_t n = 0; n < 4225; ++n) {
    // Rows have 65 columns, an odd number, so odd and even n make a chequerboard of the two kinds
    // of water, and both have to count alike.
    if (n % 65 <= 10) t.classes[n] = n % 2 ? kInlandWater : kNoBiome;
    if (n % 65 <= 10 && t.classes[n] == kNoBiome) t.heights[n] = -3.0f;
  }
  const core::Vec3d d{0.0, 1.0, 0.0};
  const double coarse = chunk_scales(8).spacing_pu;
  // Shore is twice the share of water minus 1: at 10.75 a quarter is water, 2 * 0.25 - 1 = -0.5,
  // and at 10.5 it is half, which gives 0.
  for (const auto& [jx, shore] : {std::pair{4.0, 1.0f}, {10.0, 1.0f}, {10.5, 0.0f}, {10.75, -0.5f}, {30.0, -1.0f}}) {
    EXPECT_FLOAT_EQ(shore_field(t, jx, 20.0, d, coarse), shore) << jx;
  }
  for (const auto& [level, spread] : {std::pair{9, 0.425}, {12, 0.675}}) {
    const float s = shore_field(t, 30.0, 20.0, d * 1.001, chunk_scales(level).spacing_pu);
    EXPECT_LE(std::fabs(s + 1.0f), spread + 1e-6) << level;
  }
}

TEST(ChunkStages, SlopeIsTheSteeperCentralDifference) {
  const double spacing = chunk_scales(9).spacing_m;
  std::vector<float> heights(kGridVertices);
  for (std::size_t j = 0; j < kGridEdge; ++j) {
    for (std::size_t i = 0; i < kGridEdge; ++i) heights[j * kGridEdge + i] = 3.0f * float(i) - 7.0f * float(j);
  }
  const std::vector<float> slopes = grid_slopes(heights, spacing);
  ASSERT_EQ(slopes.size(), kGridVertices);
  for (std::size_t n : {66u, 2112u, 4158u}) EXPECT_FLOAT_EQ(slopes[n], float(7.0 / spacing)) << n;
  heights[2112 + 1] += 100.0f;  // a spike east of vertex (32, 32)
  // East minus west neighbour is 6 + 100 = 106 over two steps, more than the 14 along the other
  // axis.
  EXPECT_FLOAT_EQ(grid_slopes(heights, spacing)[2112], float(106.0 / (2.0 * spacing)));
}

// A tilted plane has one slope everywhere: at the corners and along the
// chunk's borders (one-sided differences) as in its middle.
TEST(ChunkStages, APlaneHasOneSlopeAtEveryVertex) {
  const double spacing = chunk_scales(9).spacing_m;
  const std::vector<std::size_t> corners{0, 64, 4160, 4224};
  const std::vector<std::size_t> edges{32, 2080, 2144, 4192};
  const std::vector<std::size_t> middle{66, 2112, 4158};
  // The slope is the larger of the two axes, not their combined length: (4, 4) gives 4 / spacing.
  // On the border a difference spans one step and has to be divided by one, or the slope there
  // would be half.
  for (const auto& [east, north] : {std::pair{3.0f, -7.0f}, {-12.5f, 2.0f}, {4.0f, 4.0f}}) {
    std::vector<float> heights(kGridVertices);
    for (std::size_t j = 0; j < kGridEdge; ++j) {
      for (std::size_t i = 0; i < kGridEdge; ++i) {
        heights[j * kGridEdge + i] = 1000.0f + east * float(i) + north * float(j);
      }
    }
    const std::vector<float> slopes = grid_slopes(heights, spacing);
    const float want = float(std::max(std::fabs(east), std::fabs(north)) / spacing);
    for (const auto* where : {&corners, &edges, &middle}) {
      for (std::size_t n : *where) EXPECT_FLOAT_EQ(slopes[n], want) << "vertex " << n << ", " << east << ", " << north;
    }
  }
}

}  // namespace
}  // namespace quarn::plugins::planet
