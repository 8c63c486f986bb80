/*
 * Checks how a group move is planned on a small map near the centre of face 4: routes for a batch
 * of jobs, sideways copies of a shared route, standing spots around a goal, and the split of a
 * formation into clusters. The tests that query the map edit the fixture's bitmap first and then
 * call install(), which moves the bitmap into the context, so later edits have no effect.
 */
#include "quarn/server/nav/group_paths.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "nav_fixture.hpp"
#include "quarn/server/nav/walkability.hpp"

namespace quarn::server::nav {
namespace {

using testing::NavFixture;

TEST(PlanPaths, AnswersInJobOrderWithNoneForUnreachableGoals) {
  NavFixture fx;
  fx.lake(100, 100, 60);
  fx.install();
  std::vector<PathJob> jobs;
  // Job 5 aims at the centre of a lake 60 cells in radius; the other goals are 20 cells from their
  // starts and well clear of the water.
  for (int k = 0; k < 12; ++k) jobs.push_back({fx.at(-5, k), k == 5 ? fx.at(100, 100) : fx.at(15, k)});
  const auto paths = plan_paths(*fx.nav, jobs);
  ASSERT_EQ(paths.size(), jobs.size());
  for (int k = 0; k < 12; ++k) {
    if (k == 5) {
      EXPECT_FALSE(paths[k].has_value());
      continue;
    }
    ASSERT_TRUE(paths[k].has_value()) << k;
    EXPECT_LT(angle_between(paths[k]->back(), fx.at(15, k)), 1e-7);
  }
  EXPECT_TRUE(plan_paths(*fx.nav, {}).empty());
}

TEST(PlanPaths, ThreadCountFollowsJobsAndProcessors) {
  // The four results fit min(jobs, processors, 8), with a processor count of 0, which
  // std::thread::hardware_concurrency may report, taken as 2.
  EXPECT_EQ(plan_threads(20, 4), 4u);
  EXPECT_EQ(plan_threads(20, 0), 2u);
  EXPECT_EQ(plan_threads(3, 16), 3u);
  EXPECT_EQ(plan_threads(64, 32), 8u);
}

TEST(OffsetPath, ShiftsInteriorPointsAndFallsBackNearWater) {
  NavFixture fx;
  fx.lake(0, 15, 3);                             // water 12..18 cells to one side
  for (int j = -2; j <= 2; ++j) fx.block(0, j);  // keeps the middle point from being smoothed away
  fx.install();
  const Path group{fx.at(-40, 0), fx.at(0, 0), fx.at(40, 0)};
  const Path same = offset_path(*fx.nav, fx.at(-40, 0), group, fx.at(40, 0), 0.0, 0.0);
  ASSERT_EQ(same.size(), 3u);
  EXPECT_EQ(same[1], group[1]);  // unshifted interior point kept as stored

  // One side's full offset (15 cells) lands in the lake, so 0.66 of it is used;
  // the other side takes the full offset.
  std::vector<double> shifts;
  for (const double side : {15.0 * kFineCellUnits, -15.0 * kFineCellUnits}) {
    const Path p = offset_path(*fx.nav, fx.at(-40, 0), group, fx.at(40, 0), side, 0.0);
    ASSERT_EQ(p.size(), 3u);
    shifts.push_back(angle_between(p[1], fx.at(0, 0)) / (kHalfPi / kFineN));
  }
  // Sorting keeps the test independent of which sign points at the lake. The shortened offset is
  // 0.66 * 15 = 9.9 cells, short of the water at 12.
  std::sort(shifts.begin(), shifts.end());
  EXPECT_NEAR(shifts[0], 0.66 * 15.0, 0.1);
  EXPECT_NEAR(shifts[1], 15.0, 0.1);
}

TEST(FreeSpotsAround, CentreFirstThenSpiralAndEmptyInALake) {
  NavFixture fx;
  fx.lake(200, 0, 30);
  fx.block(0, 0);
  fx.install();
  // 0.4 units is about a third of a cell, so a spot one spacing from a blocked centre still lies
  // in the centre's cell and has to be passed over.
  const double spacing = 0.4 / kPlanetUnits;
  const auto open = free_spots_around(*fx.nav, fx.at(-100, 0), 1, spacing);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_LT(angle_between(open[0], fx.at(-100, 0)), 1e-7);

  const auto blocked_centre = free_spots_around(*fx.nav, fx.at(0, 0), 3, spacing);
  ASSERT_EQ(blocked_centre.size(), 3u);
  for (const auto& p : blocked_centre) EXPECT_NE(cell_of_point(p, kFineN), fx.cell(0, 0));

  EXPECT_TRUE(free_spots_around(*fx.nav, fx.at(200, 0), 4, spacing).empty());
  EXPECT_TRUE(free_spots_around(*fx.nav, fx.at(-100, 0), 0, spacing).empty());
  EXPECT_TRUE(free_spots_around(*fx.nav, Vec3d(NAN, 0, 1), 3, spacing).empty());
}

TEST(FormationOffsets, ClustersOnAGridOverTheGroup) {
  NavFixture fx;
  EXPECT_TRUE(formation_offsets({}, 64).empty());
  const std::vector<Vec3d> one{fx.at(0, 0)};
  EXPECT_EQ(formation_offsets(one, 64), (std::vector<std::vector<std::size_t>>{{0}}));
  const std::vector<Vec3d> stacked(5, fx.at(3, 3));
  EXPECT_EQ(formation_offsets(stacked, 64).size(), 1u);

  std::vector<Vec3d> square;
  for (int a = 0; a < 10; ++a)
    for (int b = 0; b < 10; ++b) square.push_back(fx.at(a * 4, b * 4));
  const auto clusters = formation_offsets(square, 64);
  // The 100 members have to merge into 33 to 64 clusters, so neither one cluster per member nor a
  // few large ones would pass.
  EXPECT_LE(clusters.size(), 64u);
  EXPECT_GT(clusters.size(), 32u);
  std::set<std::size_t> seen;
  std::size_t first_prev = 0;
  for (const auto& c : clusters) {
    ASSERT_FALSE(c.empty());
    EXPECT_GE(c.front(), first_prev);  // clusters in order of their first member
    first_prev = c.front();
    for (std::size_t k = 1; k < c.size(); ++k) EXPECT_LT(c[k - 1], c[k]);
    seen.insert(c.begin(), c.end());
  }
  // The set drops duplicates, so 100 entries mean that no member was left out.
  EXPECT_EQ(seen.size(), square.size());
}

}  // namespace
}  // namespace quarn::server::nav
