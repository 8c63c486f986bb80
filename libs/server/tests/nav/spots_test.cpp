/*
 * Places walkers and workers around targets and buildings, and looks up which buildings lie near a
 * point. Except for the zone and lattice checks, each test prepares a fixture first: obstacles and
 * shapes are laid on a NavFixture, then the query runs against its nav context. Results are read
 * back either as the fine cell they fall in or as an angle times kPlanetUnits, which gives a
 * distance on the ground.
 */
#include "quarn/server/nav/spots.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "nav_fixture.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/server/nav/walkability.hpp"

namespace quarn::server::nav {
namespace {

using testing::NavFixture;

TEST(ApproachSpot, PrefersWalkerSideAndTurnsPositiveFirstAroundObstacles) {
  NavFixture fx;
  // Exactly five cells, so the spot straight toward the walker lies in the cell five steps from
  // the target and can be named by its indices.
  const double d = 5.0 * kFineCellUnits;
  fx.block(-5, 0);  // directly on the walker's side
  fx.install();
  const Vec3d target = fx.at(0, 0);
  // This walker comes from (0, -50), so the blocked cell at (-5, 0) is not in the way and the
  // straight spot is kept.
  const auto open_side = approach_spot(*fx.nav, target, fx.at(0, -50), d);
  ASSERT_TRUE(open_side);
  EXPECT_EQ(cell_of_point(*open_side, kFineN), fx.cell(0, -5));

  // From (-50, 0) the straight spot would be the blocked cell itself. The answer has to leave that
  // cell without changing its distance from the target.
  const auto turned = approach_spot(*fx.nav, target, fx.at(-50, 0), d);
  ASSERT_TRUE(turned);
  EXPECT_NE(cell_of_point(*turned, kFineN), fx.cell(-5, 0));
  EXPECT_NEAR(angle_between(*turned, target) * kPlanetUnits, d, 1e-6);
  // A target that is not a number gives no spot, rather than a spot with NaN in it.
  EXPECT_FALSE(approach_spot(*fx.nav, Vec3d(NAN, 0, 1), target, d).has_value());
}

TEST(PlayerZones, TerritoryFirstAndDuplicateTownHallsOnce) {
  const Vec3d a(1, 0, 0), b(0, 1, 0);
  // The territory is centred on b, so the town hall at b adds nothing, and the second a repeats
  // the first. Three halls and a territory leave two zones.
  const auto zones = player_zones(WorkZone{b, 300.0}, std::vector<Vec3d>{a, a, b});
  ASSERT_EQ(zones.size(), 2u);
  EXPECT_EQ(zones[0].radius, 300.0);
  EXPECT_EQ(zones[1].centre, a);
  EXPECT_EQ(zones[1].radius, kTownHallZoneRadius);
  EXPECT_TRUE(player_zones(std::nullopt, {}).empty());
}

TEST(BuildingsWithinRadius, ReadsWholeLatticeCells) {
  NavFixture fx;
  const Vec3d c = fx.at(0, 0);
  // A radius of 0 still samples two steps each way. Neighbouring samples can share a grid cell, so
  // 25 is an upper bound.
  EXPECT_LE(building_grid_keys_around(c, 0.0).size(), 25u);  // 5 x 5 lattice
  EXPECT_GT(building_grid_keys_around(c, 0.0).size(), 1u);
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> grid;
  // The grid holds bare ids without positions, so whole cells are returned and a caller that needs
  // an exact radius has to measure for itself.
  grid[point_grid_cell(c)] = {7, 8};
  grid[point_grid_cell(fx.at(5000, 0))] = {9};
  EXPECT_EQ(buildings_within_radius(grid, c, 96.0), (std::vector<std::uint64_t>{7, 8}));
  // A point on the face edge u = 1 falls in column 625.
  const auto edge = unpack_cell(point_grid_cell(*core::face_uv_to_dir(0, 1.0, 0.5)));
  // Columns run from 0 to 625, so u = 1 must not become column 626.
  EXPECT_EQ(edge.i, 625u);
}

// The keys are the 626-grid cells of the lattice points 16 units apart
// around the centre, each once, in scan order: also for centres by a face's
// edge or corner, where samples fall on other faces.
TEST(BuildingsWithinRadius, KeysAreTheLatticePointsCellsInScanOrder) {
  // The last case is the zero vector, which has no direction to build a lattice around.
  const std::vector<std::pair<Vec3d, double>> cases = {
      {core::face_uv_to_dir(4, 0.5, 0.5).value(), 96.0},     {core::face_uv_to_dir(2, 0.31, 0.77).value(), 384.0},
      {core::face_uv_to_dir(0, 0.9995, 0.5).value(), 96.0},  {core::face_uv_to_dir(5, 0.0004, 0.9997).value(), 384.0},
      {core::face_uv_to_dir(1, 0.25, 0.001).value(), 40.0},  {Vec3d(0.0), 96.0},
  };
  for (const auto& [centre, radius] : cases) {
    // Two steps of margin beyond the radius: 96 units give 6 + 2 = 8, a lattice of 17 x 17 points.
    const long m = static_cast<long>(std::ceil(radius / 16.0)) + 2;
    const Vec3d n = core::normalize_or_zero(centre);
    const core::TangentFrame f = core::tangent_frame(n);
    std::vector<std::uint64_t> want;
    for (long i = -m; i <= m; ++i) {
      for (long j = -m; j <= m; ++j) {
        const Vec3d q = core::normalize_or_zero(
            n + (static_cast<double>(i) * f.t1 + static_cast<double>(j) * f.t2) * (16.0 / kPlanetUnits));
        const std::uint64_t key = point_grid_cell(q);
        // Keeps the first appearance of each key. The order is compared too, so a set would not do
        // here.
        if (std::find(want.begin(), want.end(), key) == want.end()) want.push_back(key);
      }
    }
    EXPECT_EQ(building_grid_keys_around(centre, radius), want) << radius;
  }
}

TEST(WorkSpot, ListedPointsThenRingOverSlotsAndSideOffsetWithoutEntry) {
  NavFixture fx;
  using protocol::BuildingKind;
  fx.nav->building_composites[BuildingKind::House] = {protocol::GroundShape{true, 2.0, 1.5, 0.0, 0.0, 0.0f}};
  // One listed point, so index 0 takes it, sqrt(1 + 4) from the centre, and index 1 is the first
  // to go to the ring.
  fx.nav->building_composite_refs[BuildingKind::House] = {{1.0, 2.0}};
  const Vec3d pos = fx.at(0, 0);
  auto dist = [&](const Vec3d& p) { return angle_between(p, pos) * kPlanetUnits; };
  const double reach = 2.5 + 1.0;  // box diagonal 2.5, plus one

  EXPECT_NEAR(dist(work_spot(*fx.nav, pos, BuildingKind::House, 0, 0.0f)), std::sqrt(5.0), 1e-6);
  const std::uint32_t slots = std::max<std::uint32_t>(protocol::balance::building_worker_slots(BuildingKind::House), 1);
  const Vec3d first = work_spot(*fx.nav, pos, BuildingKind::House, 1, 0.3f);
  EXPECT_NEAR(dist(first), reach, 1e-6);
  // One full round of slots further on, the ring comes back to the same place.
  const Vec3d wrapped = work_spot(*fx.nav, pos, BuildingKind::House, 1 + slots, 0.3f);
  EXPECT_LT(angle_between(first, wrapped), 1e-9);

  // No shapes and no work-point entry: (2.5, 0), along the side of the heading.
  const Vec3d side = work_spot(*fx.nav, pos, BuildingKind::Warehouse, 3, 0.0f);
  EXPECT_NEAR(dist(side), 2.5, 1e-6);
  const core::TangentFrame f = core::tangent_frame(pos);
  // Distance alone cannot tell which side was chosen, so the offset is projected on the side axis.
  EXPECT_NEAR(core::dot3(side - pos, core::cross3(pos, f.t1)) * kPlanetUnits, 2.5, 1e-3);
}

}  // namespace
}  // namespace quarn::server::nav
