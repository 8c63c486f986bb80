/*
 * Checks ribbons on a flat 65 by 65 chunk by counting vertices, measuring the first section and
 * reading colour channels. The expectations therefore depend on the order and number of vertices
 * that build_river_ribbons emits, not only on the shape. Most cases use level 8 on face 4, with
 * rivers given as short polylines in fractions of a tile.
 */
#include "world/river_ribbon/river_ribbon.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "planet_fixture.hpp"

namespace quarn::plugins::river_ribbon {
namespace {

using testing::at;

// The returned input refers to these vectors, so the chunk must outlive it. Shore -1 gives a shore
// weight of 0, and carve 0 gives the smallest offset.
struct FlatChunk {
  std::vector<float> heights = std::vector<float>(4225, 100.0f);
  std::vector<float> shore = std::vector<float>(4225, -1.0f);
  std::vector<float> carve = std::vector<float>(4225, 0.0f);
  RibbonInput input(const core::TileKey& tile) const { return {tile, heights, shore, carve, 7.0f, 40.0f}; }
};

// Repeats the cell formula of the builder, so both must change together.
double cell_of(int level) { return core::kHalfPi * std::ldexp(1.0, -level) * core::PLANET_RADIUS / 64.0; }

// A river across the middle of tile (x, y) at `level` on face 4, along u.
rivers::ClientRiverIndex river_across(const core::TileKey& tile, float width, int copies = 1) {
  // Runs from 0.2 to 0.8 of the tile, which keeps both ends inside the window.
  const double s = std::ldexp(1.0, -tile.level);
  const auto r = testing::straight_river(4, (tile.x + 0.2) * s, (tile.y + 0.5) * s, (tile.x + 0.8) * s,
                                         (tile.y + 0.5) * s, 2, width);
  return rivers::build_client_river_index(std::vector<core::River>(static_cast<std::size_t>(copies), r));
}

double first_width(const core::ChunkGeometry& g) {
  // Vertices 0 and 2 are left and right of the first section.
  return core::length3(core::Vec3d(g.positions[2]) - core::Vec3d(g.positions[0]));
}

TEST(RiverRibbons, ThinRiversAreSkippedOnCoarseChunksAndWidenedOnFineOnes) {
  FlatChunk flat;
  const core::TileKey l7{40, 40, 4, 7}, l8{80, 80, 4, 8};
  // At river scale 40 a width w has half-width 0.04 w, so 25 turns a half-width back into a width.
  // 0.1 cell is below the 0.12 cell limit.
  const float thin = static_cast<float>(0.1 * cell_of(7) * 25.0);  // half-width 0.1 cell at level 7
  const std::uint32_t id[] = {0};
  EXPECT_FALSE(build_river_ribbons(river_across(l7, thin), id, flat.input(l7)));
  const auto fine = build_river_ribbons(river_across(l8, thin), id, flat.input(l8));
  ASSERT_TRUE(fine);
  // The same river is only 0.2 of a level 8 cell, so the minimum of 0.8 applies. Both sides and
  // the widening make 2.8 cells.
  EXPECT_NEAR(first_width(*fine), 2.0 * 0.8 * cell_of(8) * 1.75, 1e-3);
  EXPECT_TRUE(fine->indices.empty()) << "a plain triangle list";
}

TEST(RiverRibbons, ResamplingStepsAndCaps) {
  FlatChunk flat;
  const core::TileKey tile{80, 80, 4, 8};
  const double step = cell_of(8);
  struct Case {
    double pieces_of_step;
    std::size_t points;
  };
  // Ten steps give 10 pieces and 11 points, a hundred stop at 24 pieces, and 0.3 of a step still
  // gives one piece with two points.
  for (const Case& c : {Case{10, 11}, Case{100, 25}, Case{0.3, 2}}) {
    const core::Vec3d a = at(4, 80.1 / 256, 80.5 / 256);
    // The factor 0.999 keeps the length just under a whole number of steps, so rounding up cannot
    // add a piece.
    const core::Vec3d b = core::normalize_or_zero(a * core::PLANET_RADIUS +
                                                  core::tangent_frame(a).t1 * (c.pieces_of_step * step * 0.999));
    const auto index = rivers::build_client_river_index(std::vector{testing::river_through({a, b}, 20.0f)});
    EXPECT_EQ(resample_river(index.rivers[0], flat.input(tile)).size(), c.points) << c.pieces_of_step;
  }
}

TEST(RiverRibbons, CapsAtEndsAndSharpBendsOnly) {
  FlatChunk flat;
  const core::TileKey tile{80, 80, 4, 8};
  const double s = 1.0 / 256;
  // Caps (ten triangles each) beside the six vertices of every segment.
  auto caps = [&](double bend_deg) {
    const double b = bend_deg * M_PI / 180.0, leg = 0.2 * s;
    const core::Vec3d p0 = at(4, 80.3 * s, 80.5 * s), p1 = at(4, 80.3 * s + leg, 80.5 * s);
    const core::Vec3d p2 = at(4, 80.3 * s + leg + leg * std::cos(b), 80.5 * s + leg * std::sin(b));
    const auto index = rivers::build_client_river_index(std::vector{testing::river_through({p0, p1, p2}, 20.0f)});
    const std::uint32_t id[] = {0};
    // Counts pieces before extension, so the sums below hold only while this uniform shore adds no
    // extension points.
    const std::size_t segments = resample_river(index.rivers[0], flat.input(tile)).size() - 1;
    const std::size_t n = build_river_ribbons(index, id, flat.input(tile))->positions.size();
    // A cap has 30 vertices; a remainder would mean the strip lost or gained a quad.
    EXPECT_EQ((n - 6 * segments) % 30, 0u);
    return (n - 6 * segments) / 30;
  };
  // The cosine of 20 degrees is about 0.94, above the 0.9 limit.
  EXPECT_EQ(caps(20), 2u) << "both ends; no cap inside a gentle bend";
  EXPECT_EQ(caps(30), 3u) << "cos 30 degrees is below 0.9";
  EXPECT_EQ(caps(90), 3u);
}

TEST(RiverRibbons, LiftPhaseFeatureWeightsAndWindow) {
  FlatChunk flat;
  const core::TileKey tile{80, 80, 4, 8};
  // Three identical rivers, so only the id can make a difference between them.
  const auto index = river_across(tile, 20.0f, 3);
  const std::uint32_t one[] = {1}, two[] = {2};
  const auto a = build_river_ribbons(index, one, flat.input(tile));
  const auto b = build_river_ribbons(index, two, flat.input(tile));
  ASSERT_TRUE(a && b);
  EXPECT_NE(core::length3(core::Vec3d(a->positions[0])), core::length3(core::Vec3d(b->positions[0])))
      << "equal rivers with ids 1 and 2 are lifted apart";
  for (const auto& c : a->colors) ASSERT_EQ(c[2], 0.5f) << "no end flag, no marks: feature weight 0";

  auto ended = index;
  ended.rivers[1].end_flag = 1;
  const auto e = build_river_ribbons(ended, one, flat.input(tile));
  float top = 0.0f;
  // The last point has the end's own along value, hence weight 1, stored as 1 * 0.5 + 0.5.
  for (const auto& c : e->colors) top = std::max(top, c[2]);
  EXPECT_EQ(top, 1.0f) << "the river's end carries weight 1";

  // A river that starts outside the tile's window and crosses into it is drawn here.
  const double s = 1.0 / 256;
  // The window opens 1/64 of a tile before 80, so this river starts well outside and ends inside.
  const auto crossing = rivers::build_client_river_index(
      std::vector{testing::river_through({at(4, 79.5 * s, 80.5 * s), at(4, 80.2 * s, 80.5 * s)}, 20.0f)});
  const std::uint32_t zero[] = {0};
  EXPECT_TRUE(build_river_ribbons(crossing, zero, flat.input(tile)));
  // Ends at 78.8, short of the window's edge at about 79.98.
  const auto away = rivers::build_client_river_index(
      std::vector{testing::river_through({at(4, 78.0 * s, 80.5 * s), at(4, 78.8 * s, 80.5 * s)}, 20.0f)});
  EXPECT_FALSE(build_river_ribbons(away, zero, flat.input(tile)));
}

TEST(RiverRibbons, OctahedralTangents) {
  struct Case {
    core::Vec3d t;
    std::array<float, 2> o;
  };
  const double r = std::sqrt(0.5);
  // The last three cases lie in the lower half and exercise the fold, including the sign taken for
  // zero.
  for (const Case& c : {Case{{0, 0, 1}, {0, 0}}, Case{{1, 0, 0}, {1, 0}}, Case{{0, 0, -1}, {1, 1}},
                        Case{{0, r, -r}, {0.5f, 1}}, Case{{-r, 0, -r}, {-1, 0.5f}}}) {
    const auto o = octahedral(c.t);
    EXPECT_FLOAT_EQ(o[0], c.o[0]);
    EXPECT_FLOAT_EQ(o[1], c.o[1]);
  }
}

}  // namespace
}  // namespace quarn::plugins::river_ribbon
