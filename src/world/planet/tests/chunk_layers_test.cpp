/*
 * Checks how a chunk's 65 by 65 grid turns into the surfaces that are drawn: shaped heights,
 * terrain with its skirt, water and river ribbons. Some tests run build_chunk_layers from atlas
 * tiles held in memory; others hand a grid from dry_grid to water_surface or terrain_surface after
 * changing single vertices. Vertex (i, j) has index j * 65 + i, and skirt vertices follow from
 * 4225 on. The index lists are tested apart from the vertices, since terrain and open water leave
 * their own lists empty and draw with a shared one.
 */
#include "world/planet/chunk_layers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "planet_fixture.hpp"

namespace quarn::plugins::planet {
namespace {

using testing::flat_layers;
using testing::MemoryAtlas;

// As a water level, infinity stands for no water near the vertex.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each call to inputs() starts with an empty source cache, so a build reuses no tile read by an
// earlier one. The loader comes from the atlas member, which tests fill before they build.
struct Builds {
  MemoryAtlas atlas;
  ChunkInputs inputs() {
    ChunkInputs in;
    in.sources = std::make_shared<SourceTileCache>();
    in.load = atlas.loader();
    return in;
  }
  std::optional<ChunkBuild> build(const core::TileKey& tile, float exaggeration = 7.0f) {
    BuildParams p;
    p.tile = tile;
    p.exaggeration = exaggeration;
    return build_chunk_layers(p, inputs());
  }
};

TEST(ChunkLayers, ShapedHeights) {
  struct Case {
    const char* what;
    float h;
    std::uint8_t klass;
    float shore, water;
    float shaped;
  };
  // Bed depths below the water level at shore 0 and 0.9: with water at 20 the bed lies at 17.5 and
  // 2.5. Banks blend the land with one metre above the water instead, so 30 at shore -0.25 gives
  // 15 + 10.5 = 25.5, but land of 10 stays at 10.
  const float bed0 = 2.5f, bed_full = 17.5f;
  for (const Case& c : {
           Case{"open sea floor", -40, 255, 1, 0, -40},
           Case{"lake floor below sea level, deep inside", -3, 12, 0.9f, 0, -3},
           Case{"lake floor below sea level at the shore", -3, 12, 0.0f, 0, -bed0},
           Case{"under a lake", 30, 12, 0.9f, 20, 20 - bed_full},
           Case{"at the water line", 30, 6, 0.0f, 20, 20 - bed0},
           Case{"bank halfway", 30, 6, -0.25f, 20, 30 * 0.5f + 21 * 0.5f},
           Case{"bank never above the land", 10, 6, -0.1f, 20, 10},
           Case{"dry land far from water", 1, 6, -1, kInf, 2.5f},
           Case{"no water level near: dry whatever the shore", 1, 6, 0.3f, kInf, 2.5f},
       }) {
    EXPECT_NEAR(shaped_height(c.h, c.klass, c.shore, c.water), c.shaped, 1e-4f) << c.what;
  }
}

TEST(ChunkLayers, TerrainSurfaceHasFixedSizesAtEveryLevel) {
  for (std::uint8_t level : {2, 6, 8}) {
    Builds b;
    b.atlas.put({1, 1, 4, 2}, flat_layers(100, 6));
    // Picks a descendant of tile (1, 1) of level 2: at level 6 the shift is 4 and tile (16, 16)
    // falls back to it, as 16 >> 4 is 1.
    const std::uint32_t shift = level - 2;
    const auto build = b.build({1u << shift, 1u << shift, 4, level});
    ASSERT_TRUE(build);
    EXPECT_EQ(build->terrain.positions.size(), kTerrainVertices);
    EXPECT_EQ(build->terrain.normals.size(), kTerrainVertices);
    EXPECT_EQ(build->terrain.colors.size(), kTerrainVertices);
    EXPECT_EQ(build->terrain.uv0.size(), kTerrainVertices);
    EXPECT_TRUE(build->terrain.uv1.empty());
    EXPECT_TRUE(build->terrain.indices.empty()) << "drawn with the shared list";
    EXPECT_EQ(build->heights.size(), 4225u);
    EXPECT_FALSE(build->water) << "no water near: no water surface";
    // From level 7 on relief noise is added, so only the coarser levels give exactly 100 * 7 / 500
    // = 1.4.
    if (level <= 6) {
      for (float h : build->heights) ASSERT_FLOAT_EQ(h, 100.0f * 7.0f / 500.0f);
    }
  }
  Builds none;
  EXPECT_FALSE(none.build({0, 0, 0, 0})) << "no atlas, no chunk";
}

TEST(ChunkLayers, OpenSeaIsWaterEverywhereAtSeaLevel) {
  Builds b;
  b.atlas.put({2, 2, 5, 3}, flat_layers(-600, 255));
  const auto build = b.build({2, 2, 5, 3});
  ASSERT_TRUE(build && build->water);
  for (float h : build->heights) ASSERT_FLOAT_EQ(h, -600.0f * 7.0f / 500.0f);
  EXPECT_EQ(build->water->positions.size(), 4225u);
  EXPECT_TRUE(build->water->indices.empty()) << "open water draws with the shared water_indices()";
  EXPECT_TRUE(build->water->colors.empty() && build->water->uv1.empty());
  for (const auto& p : build->water->positions) ASSERT_NEAR(core::length3(core::Vec3d(p)), core::PLANET_RADIUS, 2e-3);
  // In grid order, as the terrain's vertices: the shared list's cells are the grid's.
  for (std::size_t n = 0; n < 4225; ++n) {
    ASSERT_NEAR(core::length3(core::Vec3d(build->water->positions[n]) - core::Vec3d(build->terrain.positions[n])),
                600.0 * 7.0 / 500.0, 0.02)
        << n << ": the water right above its grid vertex";
  }
  // Unlike the positions, the depth leaves out the exaggeration: 600, not 8.4.
  EXPECT_FLOAT_EQ(build->water->uv0[0][0], 600.0f) << "depth in metres";
}

ChunkTerrain dry_grid() {
  ChunkTerrain t;
  t.heights.assign(4225, 50.0f);
  t.classes.assign(4225, 6);
  t.levelled_heights.assign(4225, 50.0f);
  t.shore.assign(4225, -1.0f);
  t.water_levels.assign(4225, kInf);
  t.river_mask.assign(4225, 0.0f);
  t.colors.assign(4225, Rgba{0.2f, 0.3f, 0.1f, 1.0f});
  t.grass.assign(4225, 0.5f);
  t.bare.assign(4225, 0.0f);
  t.directions.resize(4225);
  // Neighbours lie 1e-4 apart in face coordinates around the middle of face 4, far more than the
  // 1e-6 by which later tests match a vertex by its direction.
  for (std::size_t n = 0; n < 4225; ++n)
    t.directions[n] = *core::face_uv_to_dir(4, 0.5 + (n % 65) * 1e-4, 0.5 + (n / 65) * 1e-4);
  return t;
}

TEST(ChunkLayers, WaterLevelsOfLakesAndDryCorners) {
  ChunkTerrain t = dry_grid();
  // Lake vertices (class 12) at (10, 10) below sea level and (11, 10) above it.
  t.classes[10 * 65 + 10] = 12;
  // The sign of heights decides here: this vertex gets level 0 although its levelled height is
  // still 50, while (11, 10) keeps a height of 50 and takes its levelled 4.
  t.heights[10 * 65 + 10] = -3.0f;
  t.classes[10 * 65 + 11] = 12;
  t.levelled_heights[10 * 65 + 11] = 4.0f;
  const double k = 1.0;
  const auto w = water_surface(t, k);
  ASSERT_TRUE(w);
  // A shore surface leaves out dry vertices, so a grid index can't address it. The lookup goes by
  // direction and gives -1 when no water vertex lies there.
  auto radius_of = [&](std::size_t grid_index) {
    const core::Vec3d d = t.directions[grid_index];
    for (const auto& p : w->positions) {
      if (core::length3(core::normalize_or_zero(core::Vec3d(p)) - d) < 1e-6) return core::length3(core::Vec3d(p));
    }
    return -1.0;
  };
  EXPECT_NEAR(radius_of(10 * 65 + 10), core::PLANET_RADIUS, 2e-3) << "a lake below sea level lies at level 0";
  EXPECT_NEAR(radius_of(10 * 65 + 11), core::PLANET_RADIUS + 4.0, 2e-3);
  // (11, 9) touches (10, 10) at 0 and (11, 10) at 4, so diagonal neighbours count too: (0 + 4) / 2
  // = 2.
  EXPECT_NEAR(radius_of(9 * 65 + 11), core::PLANET_RADIUS + 2.0, 2e-3) << "a dry corner takes its neighbours' mean";
  EXPECT_EQ(radius_of(30 * 65 + 30), -1.0) << "dry cells make no water";
  // Each of the two vertices touches four cells and two cells are shared: 4 + 4 - 2 = 6, at six
  // indices a cell.
  EXPECT_EQ(w->indices.size(), 6u * 6u) << "six cells touch the two water vertices";

  // One dry cell left, in a corner: a shore still, with its own list of the other cells.
  for (std::size_t n = 0; n < 4225; ++n) t.classes[n] = 12;
  // These four are the corners of cell (0, 0).
  for (std::size_t n : {0u, 1u, 65u, 66u}) t.classes[n] = 6;
  const auto shore = water_surface(t, k);
  ASSERT_TRUE(shore);
  EXPECT_EQ(shore->indices.size(), 6u * (64u * 64u - 1u));
  t.classes[0] = 12;  // now every cell has a water corner
  const auto open = water_surface(t, k);
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->indices.empty());
  ASSERT_EQ(open->positions.size(), 4225u);
  for (std::size_t n = 0; n < 4225; ++n) {
    ASSERT_LT(core::length3(core::normalize_or_zero(core::Vec3d(open->positions[n])) - t.directions[n]), 1e-6) << n;
  }
}

TEST(ChunkLayers, ColourAlphaMarksCellsBySkirtAndRiverEdge) {
  ChunkTerrain t = dry_grid();
  std::vector<core::Vec3d> pos(4225);
  for (std::size_t n = 0; n < 4225; ++n) pos[n] = t.directions[n] * core::PLANET_RADIUS;
  // A cell's mark sits on its vertex with the lowest i and j. The last row and column start no
  // cell, so their alpha of 1 marks nothing.
  const auto coarse = terrain_surface(t, pos, 6, 10.0);
  for (std::size_t j = 0; j < 65; ++j) {
    for (std::size_t i = 0; i < 65; ++i) {
      ASSERT_EQ(coarse.colors[j * 65 + i][3], i < 64 && j < 64 ? 0.0f : 1.0f) << i << "," << j;
    }
  }
  // A channel over columns 21 to 30.
  for (std::size_t j = 0; j < 65; ++j)
    for (std::size_t i = 21; i <= 30; ++i) t.river_mask[j * 65 + i] = 1.0f;
  const auto fine = terrain_surface(t, pos, 9, 10.0);
  EXPECT_EQ(fine.colors[5 * 65 + 20][3], 0.0f) << "the cell straddling the channel's edge";
  EXPECT_EQ(fine.colors[5 * 65 + 21][3], 1.0f) << "inside the channel";
  EXPECT_EQ(fine.colors[5 * 65 + 19][3], 1.0f) << "dry land";
  // The skirt: half alpha, every bottom vertex `drop` below its top.
  for (std::size_t n = 0; n < 256; ++n) {
    // Skirt vertices come in pairs, one for each of the 4 * 64 border vertices: the top at an even
    // offset from 4225, the bottom right after it.
    const core::Vec3d top(fine.positions[4225 + 2 * n]), bottom(fine.positions[4225 + 2 * n + 1]);
    ASSERT_NEAR(core::length3(top) - core::length3(bottom), 10.0, 2e-3);
    ASSERT_EQ(fine.colors[4225 + 2 * n][3], 0.5f);
  }
  // The last skirt quad joins border vertex (0, 1) back to (0, 0).
  const std::vector<std::uint32_t> indices = terrain_indices(1);
  // Pair 255 starts at 4225 + 510 = 4735 and joins pair 0, which closes the ring round the chunk.
  const std::vector<std::uint32_t> last(indices.end() - 6, indices.end());
  EXPECT_EQ(last, (std::vector<std::uint32_t>{4735, 4736, 4226, 4735, 4226, 4225}));
  EXPECT_EQ(fine.positions[4735], core::Vec3f(pos[65]));
  EXPECT_EQ(fine.positions[4225], core::Vec3f(pos[0]));
}

// Every cell and skirt quad at a step is two triangles over vertices of that
// step's lattice. The border is covered in edges of one step, each once, by
// the cells and by the skirt's top: chunks at one step meet edge to edge.
TEST(ChunkLayers, TerrainIndicesCoverTheGridAtEveryStep) {
  EXPECT_EQ(terrain_indices(1).size(), kTerrainIndices);
  // A step has to divide the 64 cells of a side; otherwise the list is empty.
  EXPECT_TRUE(terrain_indices(0).empty());
  EXPECT_TRUE(terrain_indices(3).empty());
  EXPECT_TRUE(terrain_indices(128).empty());
  EXPECT_TRUE(water_indices(3).empty());
  // Both ends must lie on the same side: a diagonal across a corner cell, from (1, 0) to (0, 1),
  // has both ends on the border without being part of it.
  const auto same_border_line = [](std::uint32_t a, std::uint32_t b) {
    const std::uint32_t ax = a % 65, ay = a / 65, bx = b % 65, by = b / 65;
    return (ax == bx && (ax == 0 || ax == 64)) || (ay == by && (ay == 0 || ay == 64));
  };
  for (std::uint32_t step : {1u, 2u, 4u}) {
    const std::vector<std::uint32_t> idx = terrain_indices(step);
    const std::size_t cells = 64 / step;
    ASSERT_EQ(idx.size(), 6 * (cells * cells + 256 / step)) << step;
    const std::vector<std::uint32_t> water = water_indices(step);
    EXPECT_EQ(water, std::vector<std::uint32_t>(idx.begin(), idx.begin() + 6 * cells * cells))
        << "open water: the same cells, no skirt";
    // The ordered pair from std::minmax makes an edge the same key whichever way its triangle
    // winds.
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> border, skirt_top;
    for (std::size_t t = 0; t < idx.size(); t += 3) {
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint32_t a = idx[t + k], b = idx[t + (k + 1) % 3];
        ASSERT_LT(a, kTerrainVertices);
        if (a < 4225) {
          ASSERT_EQ(a % 65 % step, 0u) << "grid vertex " << a << " at step " << step;
          ASSERT_EQ(a / 65 % step, 0u) << "grid vertex " << a << " at step " << step;
        } else {
          ASSERT_EQ((a - 4225) / 2 % step, 0u) << "skirt vertex " << a << " at step " << step;
        }
        if (a < 4225 && b < 4225 && same_border_line(a, b)) ++border[std::minmax(a, b)];
        if (a >= 4225 && b >= 4225 && (a - 4225) % 2 == 0 && (b - 4225) % 2 == 0) ++skirt_top[std::minmax(a, b)];
      }
    }
    EXPECT_EQ(border.size(), 256 / step) << "the border in edges of one step";
    EXPECT_EQ(skirt_top.size(), 256 / step) << "the skirt's top in edges of one step";
    for (const auto& edges : {border, skirt_top}) {
      for (const auto& [edge, count] : edges) ASSERT_EQ(count, 1) << edge.first << "-" << edge.second;
    }
  }
}

TEST(ChunkLayers, RibbonsFromLevelFourOnly) {
  const double s = 1.0 / 8;
  const auto river = testing::straight_river(4, 1.2 * s, 1.5 * s, 1.8 * s, 1.5 * s, 40, 400.0f);
  for (std::uint8_t level : {3, 8}) {
    Builds b;
    b.atlas.put({1, 1, 4, 3}, flat_layers(100, 6));
    auto in = b.inputs();
    in.rivers = std::make_shared<rivers::RiverIndexCell>(
        std::make_shared<const rivers::ClientRiverIndex>(rivers::build_client_river_index(std::vector{river})));
    const std::uint32_t shift = level - 3;
    BuildParams p;
    // Level 3 gives tile (1, 1) itself. Level 8 gives 32 + 16 = 48 on both axes, which is 1.5 / 8
    // of the face, where the river runs.
    p.tile = {(1u << shift) + (1u << shift) / 2, (1u << shift) + (1u << shift) / 2, 4, level};
    const auto build = build_chunk_layers(p, in);
    ASSERT_TRUE(build);
    EXPECT_EQ(build->ribbons.has_value(), level >= 4) << "level " << +level;
  }
}

}  // namespace
}  // namespace quarn::plugins::planet
