/*
 * Checks the mapping between directions and the six cube faces, and the cells, tiles and sample
 * points built on it. Directions go to a face with coordinates u and v in [0, 1], which are scaled
 * to a grid index or turned back into a direction. Faster routes to the same cells, the gnomonic
 * ratios and edge tables, are compared exactly with the plain formula, since a one-cell difference
 * at an edge would give one place two ids. Random tests use fixed seeds, so a failure can be
 * repeated.
 */
#include "quarn/core/cube.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "quarn/core/saturate.hpp"

namespace quarn::core {
namespace {

void expect_near(const Vec3d& a, const Vec3d& b, double eps) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

TEST(CubeSphere, FaceCentreIsExactlyTheNormal) {
  for (std::uint8_t f = 0; f < 6; ++f) {
    // Exact equality is possible because 0.5 maps to angle 0, whose tangent is 0 and adds nothing
    // to the normal.
    EXPECT_EQ(*face_uv_to_dir(f, 0.5, 0.5), face_axes(f)->n) << int(f);
  }
}

TEST(CubeSphere, RoundTripsFaceCoordinates) {
  for (std::uint8_t f = 0; f < 6; ++f) {
    for (double u = 0.01; u < 1.0; u += 0.07) {
      for (double v = 0.013; v < 1.0; v += 0.09) {
        const FaceUv back = dir_to_face_uv(*face_uv_to_dir(f, u, v));
        // Checked first, because u and v of different faces cannot be compared. The steps stay off
        // the borders, where a neighbouring face may claim the point.
        ASSERT_EQ(back.face, f);
        EXPECT_NEAR(back.u, u, 1e-12);
        EXPECT_NEAR(back.v, v, 1e-12);
      }
    }
  }
}

TEST(CubeSphere, PicksFaceWithTiesTowardXThenY) {
  struct Case { Vec3d d; int face; };
  // The component with the largest magnitude picks the axis and its sign the face: 0 and 1 are +X
  // and -X, 2 and 3 are +Y and -Y, 4 and 5 are +Z and -Z. (0, 1, 1) ties Y with Z and goes to 2.
  const Case cases[] = {{{1, 1, 0}, 0}, {{0, 1, 1}, 2}, {{-1, 0, 0}, 1}, {{0, 0, 0.5}, 4},
                        {{0, -2, 1}, 3}, {{0.1, 0.2, -3}, 5}, {{-1, 1, 1}, 1}};
  for (const Case& c : cases) EXPECT_EQ(dir_to_face_uv(c.d).face, c.face) << c.d.x << "," << c.d.y << "," << c.d.z;
}

TEST(CubeSphere, CubeEdgeStaysInsideUnitSquare) {
  const FaceUv a = dir_to_face_uv({1, 1, 0});
  EXPECT_EQ(a.v, 1.0);
  EXPECT_EQ(a.u, 0.5);
  const FaceUv b = dir_to_face_uv({1, 1, 1});
  EXPECT_GE(b.u, 0.0);
  EXPECT_LE(b.u, 1.0);
  // The corner belongs to face 0, whose u runs toward -Z and v toward +Y, so +Z gives 0 and +Y
  // gives 1.
  EXPECT_EQ(b.u, 0.0);
  EXPECT_EQ(b.v, 1.0);
}

TEST(CubeSphere, DegenerateDirectionsStayOnTheFace) {
  const double nan = std::nan("");
  // Zero has no direction, NaN fails every comparison and 1e308 overflows when squared. Each must
  // still yield a face up to 5 and a cell inside the grid, so the id can be used as an index.
  for (const Vec3d d : {Vec3d{0, 0, 0}, Vec3d{nan, 1, 0}, Vec3d{nan, nan, nan}, Vec3d{1e308, 1e308, 1e308}}) {
    const FaceUv f = dir_to_face_uv(d);
    EXPECT_LE(f.face, 5);
    EXPECT_TRUE(f.u >= 0.0 && f.u <= 1.0);
    EXPECT_TRUE(f.v >= 0.0 && f.v <= 1.0);
    EXPECT_LE(cell_column(cell_id_at(d, 16384)), 16383u);
  }
}

TEST(CubeSphere, CellIdAtFaceEdgeFallsIntoLastColumn) {
  // Face 0: U = -Z, so u = 1 lies toward -Z; u = 0 toward +Z.
  const CellId hi = cell_id_at({1, 0, -1}, 16384);
  EXPECT_EQ(cell_face(hi), 0);
  // u = 1 scales to 16384, one past the end, and is held at the last column. v = 0.5 gives row
  // 8192.
  EXPECT_EQ(cell_column(hi), 16383u);
  EXPECT_EQ(cell_row(hi), 8192u);
  EXPECT_EQ(cell_column(cell_id_at({1, 0, 1}, 16384)), 0u);
  EXPECT_EQ(cell_id_at({1, 0, 0}, 512), pack_cell_id(0, 256, 256));
}

TEST(CubeSphere, CellCentreHoldsItsDirection) {
  const Vec3d d = normalize_or_zero(Vec3d{0.3, -0.2, 0.9});
  const CellId id = cell_id_at(d, 16384);
  EXPECT_EQ(cell_id_at(*cell_center_dir(id), 16384), id);
  EXPECT_LT(std::acos(dot3(d, *cell_center_dir(id))) * PLANET_RADIUS, 1.0);
  // Bits 56-63 are ignored.
  EXPECT_EQ(*cell_center_dir(id | 0xAB00000000000000ULL), *cell_center_dir(id));
  // Faces run from 0 to 5, so 6 has no centre.
  EXPECT_FALSE(cell_center_dir(pack_cell_id(6, 0, 0)).has_value());
}

// cell_id_at goes through the gnomonic ratios; it must agree with the face
// coordinates of dir_to_face_uv bit for bit, also for directions placed right
// on a cell edge, where two ways of rounding could part.
TEST(CubeSphere, CellIdAtMatchesTheFaceCoordinatesEverywhere) {
  // The plain route: scale t by n, truncate, and hold t = 1 at n - 1.
  auto reference = [](const Vec3d& d, std::uint32_t n) {
    const FaceUv f = dir_to_face_uv(normalize_or_zero(d));
    const auto index = [n](double t) { return std::min(saturating_cast<std::uint32_t>(t * n), n - 1); };
    return pack_cell_id(f.face, index(f.u), index(f.v));
  };
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> any(-1.0, 1.0);
  // 626 is not a power of two, so multiplying by it can round, whereas scaling by the other sizes
  // is exact.
  for (const std::uint32_t n : {512u, 626u, 1024u, 2048u, 4096u, 16384u}) {
    for (int k = 0; k < 200000; ++k) {
      const Vec3d d{any(rng), any(rng), any(rng)};
      ASSERT_EQ(cell_id_at(d, n), reference(d, n)) << n << " " << d.x << "," << d.y << "," << d.z;
      // A point on (or within a few ulps of) the edge between two cells.
      const auto face = static_cast<std::uint8_t>(rng() % 6);
      const double edge = static_cast<double>(rng() % (n + 1)) / n;
      // One representable step above or below the edge, the closest a coordinate can come without
      // lying on it.
      const double along = std::nextafter(edge, (rng() & 1) ? 2.0 : -1.0);
      for (const Vec3d& e : {*face_uv_to_dir(face, edge, any(rng) * 0.5 + 0.5),
                             *face_uv_to_dir(face, any(rng) * 0.5 + 0.5, along)}) {
        ASSERT_EQ(cell_id_at(e, n), reference(e, n)) << n << " " << e.x << "," << e.y << "," << e.z;
      }
    }
  }
}

// Where the edge table answers, from whatever hint, it answers as the
// arctangent; it stays silent within its guard of an edge.
TEST(CubeSphere, GridEdgesAnswerAsTheArctangentFromAnyHint) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> any(-1.0, 1.0);
  for (const std::uint32_t n : {512u, 626u, 4096u, 16384u}) {
    const FaceGridEdges& e = *FaceGridEdges::of(n);
    for (int k = 0; k < 100000; ++k) {
      const double r = any(rng);
      const auto hint = static_cast<std::uint32_t>(rng() % (n + 1));
      // A hint up to two cells from the right one, clamped to 0..n. The signed 64-bit type keeps
      // the subtraction from wrapping at cell 0.
      const auto near = static_cast<std::uint32_t>(std::min<std::int64_t>(n, std::max<std::int64_t>(0, face_grid_index(r, n) + static_cast<std::int64_t>(rng() % 5) - 2)));
      const auto a = e.clear_index(r, 1e-12, hint);
      // Near and arbitrary hints must agree, also on giving no answer: a hint may affect the
      // search but not the result.
      ASSERT_EQ(a, e.clear_index(r, 1e-12, near)) << n << " " << r;
      if (a) {
        ASSERT_EQ(*a, face_grid_index(r, n)) << n << " " << r;
      }
      // Right on an edge there is no answer.
      const double edge = std::tan(((2.0 * static_cast<double>(hint) / n) - 1.0) * kQuarterPi);
      ASSERT_FALSE(e.clear_index(edge, 0.0, hint).has_value()) << n << " " << hint;
    }
  }
  // Not every grid size has a table, so callers must handle a null pointer.
  EXPECT_EQ(FaceGridEdges::of(1000), nullptr);
}

TEST(CubeSphere, GridCellCentreIsFaceUvToDirBitForBit) {
  std::mt19937_64 rng(9);
  for (const std::uint32_t n : {512u, 626u, 1024u, 4096u, 16384u}) {
    for (int k = 0; k < 20000; ++k) {
      const auto face = static_cast<std::uint8_t>(rng() % 6);
      // The first four rounds take the corner cells (0, 0), (n - 1, 0), (0, n - 1) and (n - 1, n -
      // 1), which random picks would rarely hit.
      const auto i = static_cast<std::uint32_t>(k < 4 ? (k & 1) * (n - 1) : rng() % n);
      const auto j = static_cast<std::uint32_t>(k < 4 ? (k >> 1) * (n - 1) : rng() % n);
      const Vec3d want = *face_uv_to_dir(face, (i + 0.5) / n, (j + 0.5) / n);
      const Vec3d got = grid_cell_centre(face, i, j, n);
      ASSERT_TRUE(got.x == want.x && got.y == want.y && got.z == want.z) << n << " " << int(face) << " " << i << " " << j;
    }
  }
  // A bad face gives the zero vector here, not an empty optional as with cell_center_dir.
  EXPECT_EQ(grid_cell_centre(6, 0, 0, 512), Vec3d(0.0));
}

TEST(CubeSphere, TileCentres) {
  for (std::uint8_t f = 0; f < 6; ++f) {
    EXPECT_EQ(*tile_center_dir({0, 0, f, 0}), face_axes(f)->n);
    // Level 1 has two tiles per side, so tile (1, 0) is centred at (1.5 / 2, 0.5 / 2).
    EXPECT_EQ(*tile_center_dir({1, 0, f, 1}), *face_uv_to_dir(f, 0.75, 0.25));
  }
  EXPECT_FALSE(tile_center_dir({0, 0, 6, 0}).has_value());
  EXPECT_DOUBLE_EQ(tile_span(0), kHalfPi);
  // 33 & 31 = 1, so the span is that of level 1.
  EXPECT_DOUBLE_EQ(tile_span(33), kHalfPi / 2);  // only the low five bits count
  const auto kids = tile_children({3, 5, 2, 4});
  // Children double the coordinates and add 0 or 1 on each axis: (3, 5) covers (6, 10) to (7, 11)
  // one level down.
  EXPECT_EQ(kids[0], (TileKey{6, 10, 2, 5}));
  EXPECT_EQ(kids[3], (TileKey{7, 11, 2, 5}));
}

TEST(CubeSphere, TangentFrameSwitchesReferenceNearPoles) {
  // The usual reference +Y is parallel to this normal and their cross product would vanish, so
  // another axis has to be used. The tolerance of 0 asks for exact axes.
  const TangentFrame pole = tangent_frame({0, 1, 0});
  expect_near(pole.t1, {0, 0, 1}, 0);
  expect_near(pole.t2, {1, 0, 0}, 0);
  const TangentFrame eq = tangent_frame({1, 0, 0});
  expect_near(eq.t1, {0, 0, -1}, 0);
  expect_near(eq.t2, {0, 1, 0}, 0);
}

TEST(CubeSphere, DiscSamplePointsAreUnitAndSpiralOutward) {
  const Vec3d c{0.2, 0.5, -0.8};
  const auto pts = disc_sample_points(c, 500.0);
  const Vec3d n = normalize_or_zero(c);
  for (const Vec3d& p : pts) EXPECT_NEAR(length3(p), 1.0, 1e-12);
  // Point k lies at sqrt((k + 0.5) / 64) of the radius, which gives each point an equal share of
  // the area: about 44 for the first of 64 points and 498 for the last.
  EXPECT_NEAR(std::acos(dot3(pts[0], n)), std::sqrt(0.5 / 64) * 500.0 / PLANET_RADIUS, 1e-9);
  EXPECT_NEAR(std::acos(dot3(pts[63], n)), std::sqrt(63.5 / 64) * 500.0 / PLANET_RADIUS, 1e-9);
  for (const Vec3d& p : disc_sample_points(c, 0.0)) expect_near(p, n, 1e-15);
}

TEST(CubeSphere, ProjectToFaceIsUnclampedAndRefusesTheBack) {
  // Face 4 looks along +Z, so -Z lies behind it and has no projection.
  EXPECT_FALSE(project_to_face(4, {0, 0, -1}).has_value());
  EXPECT_FALSE(project_to_face(7, {0, 0, 1}).has_value());
  EXPECT_DOUBLE_EQ(project_to_face(4, {1, 0, 1})->u, 1.0);
  // The result may leave the unit square: a ratio of 2 is 63.4°, or u of about 1.2.
  EXPECT_GT(project_to_face(4, {2, 0, 1})->u, 1.0);
}

}  // namespace
}  // namespace quarn::core
