/*
 * Checks the colour of a terrain sample and the share of grass and bare ground at a vertex. The
 * tests use tiles of a single class, so the result depends only on the height, shore, latitude,
 * noise and slope passed in beside the tile. Expected colours are rebuilt here from the palette
 * with mix and times, following the same order of blends as the code under test.
 */
#include "world/planet/terrain_colors.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quarn::plugins::planet {
namespace {

// Fills all five layers to the full 65 * 65 = 4225 samples, so any grid index can be read.
SourceTile uniform_tile(std::uint8_t klass) {
  SourceTile t;
  t.heights.assign(4225, 0.0f);
  t.classes.assign(4225, klass);
  t.values.assign(4225, 0);
  t.levelled_heights.assign(4225, 0.0f);
  t.water_levels.assign(4225, 0.0f);
  return t;
}

// Alpha is set to 1 and not blended; times does the same, so a brightness factor cannot change
// opacity.
Rgba mix(const Rgba& a, const Rgba& b, float t) {
  return {a[0] * (1 - t) + b[0] * t, a[1] * (1 - t) + b[1] * t, a[2] * (1 - t) + b[2] * t, 1.0f};
}
Rgba times(const Rgba& a, float k) { return {a[0] * k, a[1] * k, a[2] * k, 1.0f}; }

TEST(TerrainColors, SampleColourByClassHeightAndLatitude) {
  const Rgba snow = srgb8(238, 242, 246), high_rock = srgb8(142, 142, 148);
  const Rgba shallow = srgb8(186, 172, 132), mid = srgb8(64, 88, 92), deep = srgb8(22, 34, 50);
  const double pole = M_PI / 2;
  struct Case {
    const char* what;
    std::uint8_t klass;
    float height, shore;
    double latitude;
    Rgba expected;
  };
  // Water blends twice: from shallow to mid by depth / 140, then towards deep by the square root
  // of depth / 3500. A lake 17.5 m deep gives 0.125 and 0.071; the sea at 140 m has reached mid
  // and is 0.2 of the way to deep.
  const float lake_shallow = std::sqrt(2.5f / 3500.0f), lake_deep = std::sqrt(17.5f / 3500.0f);
  for (const Case& c : {
           Case{"no biome above sea level is snow-white even at the equator", 255, 0, 0, 0, snow},
           Case{"sea 3500 m deep", 255, -3500, 0, 0, deep},
           Case{"sea 140 m deep", 255, -140, 0, 0, mix(mid, deep, std::sqrt(140.0f / 3500.0f))},
           Case{"lake at its shore is 2.5 m deep", 12, 10, 0, 0,
                mix(mix(shallow, mid, 2.5f / 140.0f), deep, lake_shallow)},
           Case{"lake far from its shore is 17.5 m deep", 12, 10, 0.9f, 0,
                mix(mix(shallow, mid, 17.5f / 140.0f), deep, lake_deep)},
           Case{"3500 m at the equator: high rock, no snow", 3, 3500, -1, 0, mix(srgb8(84, 126, 56), high_rock, 0.92f)},
           Case{"4000 m at the equator: snow", 3, 4000, -1, 0, snow},
           Case{"sea level at the pole: snow", 6, 0, -1, pole, snow},
       }) {
    const SourceTile tile = uniform_tile(c.klass);
    // The zeros after the latitude switch off the noise, which the next test covers, so the
    // expected colours are pure palette blends.
    const SampleContext ctx{&tile, c.height, c.shore, c.latitude, 0.0f, 0.0f, 0.0f, 1.0f};
    const Rgba got = terrain_sample_color(ctx, 3, 3);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.expected[k], 1e-5f) << c.what << " channel " << k;
  }
}

TEST(TerrainColors, NoiseModulationByClassAndLevel) {
  const SourceTile patchy = uniform_tile(7), plain = uniform_tile(6);
  const Rgba base7 = srgb8(128, 144, 66), patch = srgb8(188, 168, 92), base6 = srgb8(148, 158, 88);
  struct Case {
    const SourceTile* tile;
    float level_factor;
    Rgba expected;
  };
  // The level factor scales both effects. At 0.35 class 7 is brightened by 1 + 0.13 * 0.35 =
  // 1.0455 and takes 0.175 of the patch colour instead of 0.5; class 6 goes from 1.08 to 1.028.
  for (const Case& c : {
           // Class 7: the 0.13 modulation and the patches, without the 0.08 step.
           Case{&patchy, 1.0f, mix(times(base7, 1.13f), patch, 0.5f)},
           Case{&patchy, 0.35f, mix(times(base7, 1.0f + 0.13f * 0.35f), patch, 0.5f * 0.35f)},
           Case{&plain, 1.0f, times(base6, 1.08f)},
           Case{&plain, 0.35f, times(base6, 1.0f + 0.08f * 0.35f)},
       }) {
    const SampleContext ctx{c.tile, 10.0f, -1.0f, 0.5, 0.0f, 1.0f, 0.6f, c.level_factor};
    const Rgba got = terrain_sample_color(ctx, 0, 0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.expected[k], 1e-5f) << k;
  }
}

TEST(TerrainColors, GroundCoverBelowSeaLevelAndOnSteepGround) {
  const SourceTile meadow = uniform_tile(6), sand = uniform_tile(11);
  // One input is reused for all checks, so slope and height are put back before the next limit is
  // tried; otherwise a zero could come from the earlier one.
  VertexColorInput in;
  in.height = -5.0f;
  const GroundCover wet = vertex_ground_cover(meadow, in);
  EXPECT_EQ(wet.grass, 0.0f);
  EXPECT_LT(wet.bare, 0.5f) << "only the river-bank share";

  in.height = 100.0f;
  EXPECT_NEAR(vertex_ground_cover(meadow, in).grass, 1.0f, 0.05f) << "class 6 is all grass on flat land";
  in.slope = 0.7f;
  EXPECT_EQ(vertex_ground_cover(meadow, in).grass, 0.0f) << "no grass from slope 0.7 up";
  in.slope = 0.0f;
  in.height = 2300.0f;
  EXPECT_EQ(vertex_ground_cover(meadow, in).grass, 0.0f) << "no grass from 2300 m up";
  in.height = 100.0f;
  EXPECT_EQ(vertex_ground_cover(sand, in).bare, 1.0f);
}

}  // namespace
}  // namespace quarn::plugins::planet
