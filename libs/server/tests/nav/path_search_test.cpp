/*
 * Tests the route search from its parts up to find_path: neighbours across cube faces, step
 * angles, A* on a grid, snapping to the coarse grid, whole trips and smoothing. The A* tests pass
 * their own predicates and need no map, while the trip tests block cells in the fixture, install
 * the bitmap and only then search. Trips of different lengths are used because longer ones go
 * through coarser grids. path_walkable then samples a returned path independently of the search,
 * to show that it stays on land.
 */
#include "quarn/server/nav/path_search.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "nav/astar.hpp"
#include "nav_fixture.hpp"
#include "quarn/server/nav/coarse.hpp"
#include "quarn/server/nav/walkability.hpp"

namespace quarn::server::nav {
namespace {

using testing::NavFixture;

// Every point of the path, and the segments between them sampled at a
// quarter of a fine cell, lie on walkable cells.
bool path_walkable(const NavContext& nav, const Path& path) {
  // Writing k + 1 < size() keeps an empty path from wrapping the unsigned count. Paths of zero or
  // one point pass without a check, so callers assert on the ends or the size themselves.
  for (std::size_t k = 0; k + 1 < path.size(); ++k) {
    const double theta = angle_between(path[k], path[k + 1]);
    // A segment one fine cell long gets about four steps. The lower bound of 1 keeps the division
    // by n valid when two neighbouring points coincide.
    const int n = std::max(1, static_cast<int>(std::ceil(theta / (kHalfPi / 65536.0))));
    for (int s = 0; s <= n; ++s) {
      const double t = static_cast<double>(s) / n;
      if (!point_walkable(nav, path[k] * (1.0 - t) + path[k + 1] * t)) return false;
    }
  }
  return true;
}

TEST(GridNeighbours, CrossFaceEdgesOntoTheAdjacentFace) {
  constexpr std::uint32_t n = 16;
  // Face 4's u = 1 edge meets face 0; its v = 1 edge meets face 2.
  const auto across_u = cell_neighbours({n - 1, n / 2, 4}, n);
  const auto across_v = cell_neighbours({n / 2, n - 1, 4}, n);
  auto faces_of = [](const std::array<Neighbour, 8>& nb) {
    std::vector<int> faces;
    for (const auto& e : nb) {
      // Both edge cells sit in the middle of an edge, away from the cube's corners, so all eight
      // neighbours have to exist.
      EXPECT_TRUE(e.valid);
      faces.push_back(e.cell.face);
    }
    return faces;
  };
  const auto fu = faces_of(across_u), fv = faces_of(across_v);
  EXPECT_NE(std::find(fu.begin(), fu.end(), 0), fu.end());
  EXPECT_NE(std::find(fv.begin(), fv.end(), 2), fv.end());
  // Inside a face all eight neighbours are distinct cells around it.
  const auto inner = cell_neighbours({5, 5, 1}, n);
  for (const auto& e : inner) {
    EXPECT_EQ(e.cell.face, 1);
    EXPECT_LE(std::abs(static_cast<int>(e.cell.i) - 5) + std::abs(static_cast<int>(e.cell.j) - 5), 2);
  }
}

TEST(GridAStar, StepAnglesFromChordsMatchTheGreatCircle) {
  // Against the well-conditioned atan2(|a x b|, a . b), on both sides of the
  // series' bound; near the antipode the chord itself holds the angle only to
  // about 1e-11.
  const Vec3d a = core::normalize_or_zero(Vec3d(0.3, -0.5, 0.8));
  const core::TangentFrame f = core::tangent_frame(a);
  // 9.6e-5 is about the angle of one fine cell (half pi / 16384), the usual step length; the two
  // values around 1/64 fall on either side of the series' bound.
  for (const double theta : {1e-9, 9.6e-5, 1e-3, 1.0 / 64.0 - 1e-12, 1.0 / 64.0 + 1e-12, 0.3, 2.0, 3.14159}) {
    const Vec3d b = core::normalize_or_zero(std::cos(theta) * a + std::sin(theta) * f.t1);
    const double exact = std::atan2(core::length3(core::cross3(a, b)), core::dot3(a, b));
    EXPECT_NEAR(arc_of_chord(core::length3(a - b)), exact, theta > 3.0 ? 1e-10 : 4e-16 * std::max(exact, 1.0))
        << theta;
  }
  // A chord of 2 is the full diameter of the unit sphere, so the angle is pi. Above 2 the arcsine
  // of half the chord has no value, so a rounding excess must still give pi, not NaN.
  EXPECT_DOUBLE_EQ(arc_of_chord(2.0), std::numbers::pi);
  EXPECT_DOUBLE_EQ(arc_of_chord(2.0 + 1e-15), std::numbers::pi) << "rounding past the antipode";
}

// Steps are whole cells of the face's own grid, also on the polar faces,
// where the tangent frame turns against the grid: no step jumps a cell, so a
// wall one cell thick is never crossed.
TEST(GridAStar, NeverStepsOverAOneCellWallOnAPolarFace) {
  constexpr std::uint32_t wall_i = 4532;
  auto passable = [](const GridCell& c) { return !(c.face == 2 && c.i == wall_i && c.j >= 2800 && c.j <= 2850); };
  auto any = [](const GridCell&) { return true; };
  const GridPath s = astar({wall_i - 3, 2825, 2}, {wall_i + 3, 2825, 2}, kFineN, passable, any);
  ASSERT_TRUE(s.reached);
  for (std::size_t k = 0; k + 1 < s.cells.size(); ++k) {
    EXPECT_LE(std::abs(static_cast<int>(s.cells[k + 1].i) - static_cast<int>(s.cells[k].i)), 1);
    EXPECT_LE(std::abs(static_cast<int>(s.cells[k + 1].j) - static_cast<int>(s.cells[k].j)), 1);
  }
  // The direct way would be 7 cells. From row 2825 the nearest free rows are 2799 and 2851, each
  // 26 rows away, so going there and back takes at least 52 steps.
  EXPECT_GT(s.cells.size(), 40u);  // around the wall's end
}

TEST(GridAStar, FindsWayAcrossFaceEdgeAndStartEqualsGoal) {
  constexpr std::uint32_t n = 16;
  auto open = [](const GridCell&) { return true; };
  const GridPath across = astar({n - 2, n / 2, 4}, {1, n / 2, 0}, n, open, open);
  ASSERT_TRUE(across.reached);
  EXPECT_EQ(across.cells.front(), (GridCell{n - 2, n / 2, 4}));
  EXPECT_EQ(across.cells.back(), (GridCell{1, n / 2, 0}));
  // The straight way is 14 and 15 on face 4, then 0 and 1 on face 0, which makes four cells; the
  // bound leaves room for one more.
  EXPECT_LE(across.cells.size(), 5u);

  const GridPath same = astar({3, 3, 2}, {3, 3, 2}, n, open, open);
  EXPECT_TRUE(same.reached);
  EXPECT_EQ(same.cells, (std::vector<GridCell>{{3, 3, 2}}));
}

TEST(GridAStar, NeverCutsACornerBetweenTwoBlockedCells) {
  constexpr std::uint32_t n = 32;
  // (10,11) and (11,10) are blocked; (11,11) is free but only diagonally
  // reachable from (10,10) between them.
  auto passable = [](const GridCell& c) {
    return !(c.face == 4 && ((c.i == 10 && c.j == 11) || (c.i == 11 && c.j == 10)));
  };
  auto any = [](const GridCell&) { return true; };
  const GridPath s = astar({10, 10, 4}, {11, 11, 4}, n, passable, any);
  ASSERT_TRUE(s.reached);
  // Two cells would be the forbidden diagonal itself, so a longer path shows that the search went
  // round.
  EXPECT_GT(s.cells.size(), 2u);
  for (std::size_t k = 0; k + 1 < s.cells.size(); ++k) {
    const bool corner_step = s.cells[k] == GridCell{10, 10, 4} && s.cells[k + 1] == GridCell{11, 11, 4};
    EXPECT_FALSE(corner_step);
  }
}

TEST(GridAStar, StopsAtExpansionCapWithClosestCell) {
  constexpr std::uint32_t n = 64;
  auto open = [](const GridCell&) { return true; };
  // The last argument allows three expansions, far too few for a goal 55 diagonal steps away. The
  // path returned still starts at the start cell and has moved on from it.
  const GridPath s = astar({5, 5, 4}, {60, 60, 4}, n, open, open, 3);
  EXPECT_FALSE(s.reached);
  EXPECT_EQ(s.cells.front(), (GridCell{5, 5, 4}));
  EXPECT_GT(s.cells.size(), 1u);
}

TEST(CoarseCellOf, SnapsToNearestWalkableRingCell) {
  CoarseGrid g;
  // In the coarse grid a set bit means walkable, the reverse of the fine bitmap, where it means
  // blocked. All zeros is therefore a world without land, and the lookup has nothing to snap to.
  for (auto& f : g.faces) f.assign(kCoarseFaceWords, 0);
  EXPECT_FALSE(coarse_cell_of(g, {200, 200, 4}).has_value());
  set_bit(g.faces[4], kCoarseN, 202, 200);
  EXPECT_EQ(coarse_cell_of(g, {200, 200, 4}), (GridCell{202, 200, 4}));
  EXPECT_EQ(coarse_cell_of(g, {202, 200, 4}), (GridCell{202, 200, 4}));
}

TEST(FindPath, SameCellGivesStartAndGoal) {
  NavFixture fx;
  fx.install();
  const Vec3d a = fx.at(0, 0);
  // The start is a cell centre and the shift of 1e-6 is about a hundredth of a cell, so both
  // points share the cell.
  const Vec3d b = core::normalize_or_zero(a + Vec3d(1e-6, 0, 0));
  ASSERT_EQ(cell_of_point(a, kFineN), cell_of_point(b, kFineN));
  const auto p = find_path(*fx.nav, a, b);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->size(), 2u);
  EXPECT_EQ((*p)[0], a);
  EXPECT_EQ((*p)[1], b);
}

TEST(FindPath, GoesAroundALakeWithoutCrossingIt) {
  NavFixture fx;
  fx.lake(0, 0, 12);
  fx.install();
  const auto p = find_path(*fx.nav, fx.at(-40, 0), fx.at(40, 0));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->front(), fx.at(-40, 0));
  EXPECT_EQ(p->back(), fx.at(40, 0));
  EXPECT_GT(p->size(), 2u);  // the straight line is wet
  EXPECT_TRUE(path_walkable(*fx.nav, *p));
}

TEST(FindPath, MiddleAndLongTripsStayOnLand) {
  NavFixture fx;
  fx.lake(120, 0, 60);   // across the middle trip (medium grid and corridor)
  fx.lake(500, 10, 80);  // across the long trip (coarse grid)
  fx.install();
  // The coarse grid is computed from the installed fine bitmap, so this has to follow install();
  // without a fine bitmap it would not become ready.
  derive_nav_coarse(*fx.nav);
  // The trip of 240 cells meets only the first lake, at cells 60 to 180; the one of 1000 cells
  // also meets the second, at about 420 to 580.
  for (const int cells : {240, 1000}) {  // about 290 and 1220 planet units
    const auto p = find_path(*fx.nav, fx.at(0, 0), fx.at(cells, 0));
    ASSERT_TRUE(p) << cells;
    EXPECT_LT(angle_between(p->back(), fx.at(cells, 0)), 1e-7) << cells;
    EXPECT_GT(p->size(), 2u) << cells;
    EXPECT_TRUE(path_walkable(*fx.nav, *p)) << cells;
  }
}

TEST(FindPath, GoalInLakeIsSnappedToTheShore) {
  NavFixture fx;
  fx.lake(0, 0, 10);
  fx.install();
  const auto p = find_path(*fx.nav, fx.at(-30, 0), fx.at(0, 0));
  ASSERT_TRUE(p);
  const GridCell end = cell_of_point(p->back(), kFineN);
  EXPECT_TRUE(cell_walkable(*fx.nav, end));
  EXPECT_EQ(p->back(), cell_centre(end, kFineN));
  const double cells = angle_between(p->back(), fx.at(0, 0)) / (kHalfPi / kFineN);
  // The lake reaches 10 cells from the goal, so the nearest dry cell is about 11 away; the
  // tolerance allows for a shore cell found in a slanting direction.
  EXPECT_NEAR(cells, 11.0, 1.5);
}

TEST(FindPath, GoalDeepInsideWaterGivesNone) {
  NavFixture fx;
  fx.lake(0, 0, 60);
  fx.install();
  // Snapping has a limit: the shore 11 cells away in the test above is found, but here it is about
  // 60 away and the search gives no path, although the start is on land.
  EXPECT_FALSE(find_path(*fx.nav, fx.at(-70, 0), fx.at(0, 0)).has_value());
}

TEST(FindPath, EnclosedStartEndsAtCellClosestToGoal) {
  NavFixture fx;
  fx.wall(0, 0, 6);
  fx.install();
  const auto p = find_path(*fx.nav, fx.at(0, 0), fx.at(30, 0));
  ASSERT_TRUE(p);
  EXPECT_NE(p->back(), fx.at(30, 0));
  // The ring at distance 6 leaves cells -5 to 5 free inside, and (5, 0) is the one closest to the
  // goal at (30, 0). An unreachable goal on land thus gives a partial path, not an empty result.
  EXPECT_EQ(cell_of_point(p->back(), kFineN), fx.cell(5, 0));
  EXPECT_TRUE(path_walkable(*fx.nav, *p));
}

TEST(FindPath, BuildingCellsBlockUntilUnblocked) {
  NavFixture fx;
  fx.install();
  const std::uint64_t id = pack_cell(fx.cell(3, 3));
  EXPECT_TRUE(cell_walkable(*fx.nav, fx.cell(3, 3)));
  // The repeated id counts once within a single call, so the single unblock below is enough to
  // free the cell.
  block_cells(*fx.nav, std::vector<std::uint64_t>{id, id});
  EXPECT_FALSE(cell_walkable(*fx.nav, fx.cell(3, 3)));
  EXPECT_TRUE(point_blocked(*fx.nav, fx.at(3, 3)));
  unblock_cells(*fx.nav, std::vector<std::uint64_t>{id, pack_cell(fx.cell(9, 9))});
  EXPECT_TRUE(cell_walkable(*fx.nav, fx.cell(3, 3)));
}

TEST(FindPath, SharedFootprintCellsStayBlockedUntilEveryBuildingIsGone) {
  NavFixture fx;
  fx.install();
  const std::uint64_t shared = pack_cell(fx.cell(3, 3));
  const std::uint64_t own = pack_cell(fx.cell(4, 3));
  block_cells(*fx.nav, std::vector<std::uint64_t>{shared, own});
  block_cells(*fx.nav, std::vector<std::uint64_t>{shared});
  // The shared cell was blocked by two calls, so this takes away one of two claims and it stays
  // blocked; the other cell had one claim and becomes free.
  unblock_cells(*fx.nav, std::vector<std::uint64_t>{shared, own});
  EXPECT_FALSE(cell_walkable(*fx.nav, fx.cell(3, 3))) << "the neighbour still stands on it";
  EXPECT_TRUE(cell_walkable(*fx.nav, fx.cell(4, 3)));
  unblock_cells(*fx.nav, std::vector<std::uint64_t>{shared});
  EXPECT_TRUE(cell_walkable(*fx.nav, fx.cell(3, 3)));
  // A demolition that races ahead of its own placement's block leaves nothing behind.
  unblock_cells(*fx.nav, std::vector<std::uint64_t>{own});
  // The unblock that came first cancels this block, so the cell ends up free whichever of the two
  // calls arrives first.
  block_cells(*fx.nav, std::vector<std::uint64_t>{own});
  EXPECT_TRUE(cell_walkable(*fx.nav, fx.cell(4, 3)));
}

TEST(FindPath, RefusesZeroAndNonFinitePoints) {
  NavFixture fx;
  fx.install();
  const Vec3d ok = fx.at(0, 0);
  // The zero vector has no direction, and a NaN or infinite component cannot be normalised; each
  // is tried both as goal and as start.
  for (const Vec3d bad : {Vec3d(0.0), Vec3d(NAN, 0, 1), Vec3d(INFINITY, 0, 0)}) {
    EXPECT_FALSE(find_path(*fx.nav, ok, bad).has_value());
    EXPECT_FALSE(find_path(*fx.nav, bad, ok).has_value());
  }
}

TEST(SmoothPath, StraightStretchCollapsesWithin48PointJumps) {
  NavFixture fx;
  fx.install();
  Path line;
  for (int k = 0; k < 100; ++k) line.push_back(fx.at(k, 0));
  const Path s = smooth_path(*fx.nav, line);
  ASSERT_GE(s.size(), 2u);
  // With jumps of at most 48 points, the line of 100 points can shrink to indices 0, 48, 96 and
  // 99, which is four points.
  EXPECT_LE(s.size(), 4u);
  EXPECT_EQ(s.front(), line.front());
  EXPECT_EQ(s.back(), line.back());
}

}  // namespace
}  // namespace quarn::server::nav
