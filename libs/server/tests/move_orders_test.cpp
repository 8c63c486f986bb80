/*
 * Turns move orders into routes and checks the result: which units may go, how many of them the
 * client's path budget pays for, and how a route is redrawn when a building lands on it. Tests
 * spawn units through a shared fixture, call the server's order tasks directly, then read routes
 * from the world and answers from the test client. The fixture's helpers take a WorldGuard of
 * their own, so tests end theirs in a block before calling one. Budget tests supply the clock
 * themselves, so refill never depends on how fast the test runs.
 */
#include "quarn/server/move_orders.hpp"

#include <gtest/gtest.h>

#include "planet_world.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/server/buildings.hpp"
#include "quarn/server/placement.hpp"
#include "quarn/server/reroute.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/site_rules.hpp"
#include "quarn/server/unit_orders.hpp"
#include "test_inbox.hpp"

namespace quarn::server {
namespace {

using protocol::BuildingKind;
using protocol::ServerMsg;
using protocol::UnitKind;
using testing::PlanetWorld;
using testing::TestClient;

const PlayerId kMe{1};

struct MoveWorld : PlanetWorld {
  TestClient me;
  MoveWorld() {
    WorldGuard w(*world);
    w->game_started = true;
    w->territories[kMe] = Territory{lm.spawn, 3000.0};
    me.join(*w, kMe).focus = lm.spawn;
  }
  // Puts the units in a row, 0.8 apart: with n = 65 the last stands 51.2 from `at`. Each starts on
  // a single-point path, which is why the tests read a route of one point as "did not move" and
  // two or more as "was sent". Ids come back in spawn order.
  std::vector<std::uint64_t> spawn(UnitKind kind, const Vec3d& at, std::size_t n) {
    WorldGuard w(*world);
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < n; ++i) {
      ids.push_back(spawn_unit(*w, kMe, kind, protocol::single_point_path(PlanetWorld::toward(at, 0, 0.8 * i))).id);
    }
    return ids;
  }
  // Returns a copy, made before the temporary guard is released, so callers may keep it after the
  // world changes.
  protocol::Route route(std::uint64_t id) { return WorldGuard(*world)->units.at(id).route; }
  std::vector<std::string> refusals() {
    std::vector<std::string> out;
    for (const auto& r : me.drain_of<ServerMsg::PlacementRejected>()) out.push_back(r.text);
    return out;
  }
};

TEST(MoveOrders, UnitsGetPathsAtTheirSpeedAndArrive) {
  MoveWorld mw;
  const Vec3d target = mw.near_spawn(90, 30);
  for (const std::size_t n : {std::size_t{3}, std::size_t{65}}) {  // one path each, then clusters
    // The group starts across the spawn from the target, 13 or 75 away from the spawn, so every
    // unit has real ground to cover.
    const auto ids = mw.spawn(UnitKind::Soldier, mw.near_spawn(270, 10.0 + n), n);
    move_order_task(mw.world, *mw.nav, kMe, ids, target);
    for (const std::uint64_t id : ids) {
      const auto route = mw.route(id);
      ASSERT_GE(route.points.size(), 2u) << n;
      const double length = path_length(route.points);
      // Speed depends on the length of the whole path, so it is looked up again with the length of
      // the stored points and must match exactly.
      EXPECT_EQ(route.speed, protocol::balance::balance_kind_value(UnitKind::Soldier, length));
      {
        WorldGuard w(*mw.world);
        EXPECT_EQ(route.depart, w->game_time);
        EXPECT_LT(surface_distance(w->path_goals.at(id), target), 5.0);
        EXPECT_FALSE(w->path_cells.at(id).empty());
        EXPECT_FALSE(w->units.at(id).task.has_value()) << "a move changes only where the unit walks";
      }
      // Travel time is length over speed. Looking 1.0 past the arrival keeps rounding from leaving
      // the unit just short of the end; from then on it must rest exactly on the normalised last
      // point.
      const double arrival = route.depart + length / route.speed;
      const Vec3d there = protocol::position_on_path(route, arrival + 1.0, kPlanet).position;
      EXPECT_LT(surface_distance(there, target), 5.0) << n;
      EXPECT_EQ(there, unit(route.points.back()));
    }
  }
  EXPECT_TRUE(mw.refusals().empty());
}

TEST(MoveOrders, VillagersStayInsideTheirTownHallsZone) {
  MoveWorld mw;
  const Vec3d hall_at = mw.near_spawn(0, 100);
  std::uint64_t villager = 0, soldier = 0;
  {
    WorldGuard w(*mw.world);
    NewBuilding h;
    h.owner = kMe;
    h.kind = BuildingKind::TownHall;
    h.position = hall_at;
    h.complete = true;
    const std::uint64_t hall = insert_building(*w, std::move(h)).id;
    found_settlement(*w, hall);
    const auto stand = protocol::single_point_path(PlanetWorld::toward(hall_at, 90, 15));
    villager = spawn_unit(*w, kMe, UnitKind::Villager, stand).id;
    // This entry ties the villager to the hall. The soldier gets none and stands on the same spot,
    // so a difference in what they do comes from the zone rule and not from the ground.
    w->unit_homes[villager] = hall;
    soldier = spawn_unit(*w, kMe, UnitKind::Soldier, stand).id;
  }
  // 150 from the hall: only the soldier goes; nobody goes for another player's order.
  move_order_task(mw.world, *mw.nav, kMe, {villager, soldier}, PlanetWorld::toward(hall_at, 90, 150));
  EXPECT_EQ(mw.route(villager).points.size(), 1u);
  EXPECT_GE(mw.route(soldier).points.size(), 2u);
  move_order_task(mw.world, *mw.nav, kMe, {villager}, PlanetWorld::toward(hall_at, 90, 150));
  move_order_task(mw.world, *mw.nav, PlayerId{9}, {soldier}, PlanetWorld::toward(hall_at, 90, 20));
  // One refusal is expected for all three orders so far: sending the soldier off without the
  // villager, and player 9's order for a unit it does not own, should add none to this player's
  // messages.
  EXPECT_EQ(mw.refusals(), std::vector<std::string>{kMoveRefused});
  // The same villager that could not go to 150 may go to 139, which puts the zone's edge between
  // the two.
  move_order_task(mw.world, *mw.nav, kMe, {villager}, PlanetWorld::toward(hall_at, 90, 139));
  EXPECT_GE(mw.route(villager).points.size(), 2u);
}

TEST(MoveOrders, TargetInOpenWaterMovesNobodyAndAnswersNothing) {
  MoveWorld mw;
  const auto ids = mw.spawn(UnitKind::Soldier, mw.lm.spawn, 2);
  move_order_task(mw.world, *mw.nav, kMe, ids, mw.lm.lake);
  // The units keep their single spawn point. Unlike the villager's refused order, this one must
  // leave the client's inbox empty.
  for (const std::uint64_t id : ids) EXPECT_EQ(mw.route(id).points.size(), 1u);
  EXPECT_TRUE(mw.me.drain().empty());
}

TEST(MoveOrders, ClientsOrdersStopWhenItsPathBudgetIsSpent) {
  MoveWorld mw;
  const auto ids = mw.spawn(UnitKind::Soldier, mw.lm.spawn, 1);
  // A stopped clock: nothing flows back however long the order takes to come.
  auto budget = std::make_shared<PathBudget>([] { return PathBudget::Clock::time_point{} + std::chrono::hours(1); });
  // The test keeps its own pointer to the budget it installs, so it can drain the very bucket the
  // order will draw from.
  WorldGuard(*mw.world)->clients.at(kMe).path_budget = budget;
  // Asking for far more than the bucket holds takes what is there: this empties it and shows that
  // it started at a full burst.
  ASSERT_EQ(budget->take_up_to(100000), static_cast<std::size_t>(kPathSearchBurst));
  move_order_task(mw.world, *mw.nav, kMe, ids, mw.near_spawn(90, 20));
  EXPECT_EQ(mw.route(ids[0]).points.size(), 1u);
  const auto notices = mw.me.drain_of<ServerMsg::Notice>();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, kMoveBudgetSpent);
}

TEST(MoveOrders, ThePathBudgetCountsUnitsNotGroups) {
  MoveWorld mw;
  const auto ids = mw.spawn(UnitKind::Soldier, mw.near_spawn(270, 20), 100);  // clusters: a few searches
  auto budget = std::make_shared<PathBudget>([] { return PathBudget::Clock::time_point{} + std::chrono::hours(1); });
  WorldGuard(*mw.world)->clients.at(kMe).path_budget = budget;
  // Leaves 70 in the bucket for 100 units. Charged by search, the few cluster searches would fit
  // and all 100 would go; charged by unit, 70 go, 30 stay and the bucket ends at 0.
  ASSERT_EQ(budget->take_up_to(static_cast<std::size_t>(kPathSearchBurst) - 70), static_cast<std::size_t>(kPathSearchBurst) - 70);
  move_order_task(mw.world, *mw.nav, kMe, ids, mw.near_spawn(90, 30));
  std::size_t moved = 0;
  for (const auto id : ids) moved += mw.route(id).points.size() >= 2 ? 1 : 0;
  EXPECT_EQ(moved, 70u) << "as many units as the budget held";
  EXPECT_EQ(budget->take_up_to(1), 0u);
  const auto notices = mw.me.drain_of<ServerMsg::Notice>();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, kMoveBudgetSpent);
}

TEST(TokenBucket, WhatATaskTookAndDidNotUseGoesBack) {
  RegionBudget b([] { return TokenBucket::Clock::time_point{} + std::chrono::hours(1); });
  EXPECT_TRUE(b.try_take(static_cast<std::size_t>(kRegionBytesBurst)));
  EXPECT_FALSE(b.try_take(1));
  b.give_back(1000);
  EXPECT_EQ(b.take_up_to(5000), 1000u);
  // The bucket is at 0 here, so returning two bursts has to be cut down to one. Asking for three
  // shows the cap rather than the size of the request.
  b.give_back(static_cast<std::size_t>(2 * kRegionBytesBurst));
  EXPECT_EQ(b.take_up_to(static_cast<std::size_t>(3 * kRegionBytesBurst)), static_cast<std::size_t>(kRegionBytesBurst))
      << "never above the burst";
}

TEST(PathBudget, RefillsAtItsRateUpToTheBurst) {
  const auto t0 = PathBudget::Clock::time_point{} + std::chrono::hours(1);
  auto now = t0;
  PathBudget b([&now] { return now; });
  EXPECT_TRUE(b.try_take(static_cast<std::size_t>(kPathSearchBurst)));
  EXPECT_FALSE(b.try_take(1));
  const auto rate = static_cast<std::size_t>(kPathSearchesPerSecond);
  now = t0 + std::chrono::milliseconds(500);
  EXPECT_EQ(b.take_up_to(100000), rate / 2);
  now = t0 + std::chrono::milliseconds(1500);
  // Half a second gave rate / 2, all of it taken; one more second brings exactly `rate`. Asking
  // for one too many must fail without taking anything, or the next call would come up short.
  EXPECT_FALSE(b.try_take(rate + 1));
  EXPECT_TRUE(b.try_take(rate));
  now = t0 + std::chrono::hours(2);
  EXPECT_EQ(b.take_up_to(100000), static_cast<std::size_t>(kPathSearchBurst));
  now = t0;
  EXPECT_EQ(b.take_up_to(1), 0u) << "a clock that goes back refills nothing";
}

TEST(Reroute, UnitWhosePathCrossesANewSiteIsRoutedAroundIt) {
  MoveWorld mw;
  const Vec3d from = mw.near_spawn(270, 40), to = mw.near_spawn(90, 40);
  const auto crossing = mw.spawn(UnitKind::Soldier, from, 1);
  const auto passing = mw.spawn(UnitKind::Soldier, PlanetWorld::toward(from, 0, 30), 1);
  const auto still = mw.spawn(UnitKind::Soldier, mw.lm.spawn, 1);
  move_order_task(mw.world, *mw.nav, kMe, crossing, to);
  move_order_task(mw.world, *mw.nav, kMe, passing, PlanetWorld::toward(to, 0, 30));
  const auto passing_route = mw.route(passing[0]);
  const Vec3d field = mw.near_spawn(0, 0.5);
  const auto footprint = footprint_cells(*mw.nav, field, BuildingKind::CerealField, 0.0f);
  // Without a crossing before the field is placed, finding none afterwards would prove nothing.
  ASSERT_TRUE(path_crosses_cells(mw.route(crossing[0]).points, nav::CellSet(footprint.begin(), footprint.end())));
  mw.me.drain();

  place_building_task(mw.world, *mw.nav, kMe, Placement{BuildingKind::CerealField, field, 0.0f, {}, {}});
  // Held to the end of the test, because `cells` and `route` below are references into the world.
  WorldGuard w(*mw.world);
  ASSERT_EQ(w->buildings.size(), 1u);
  const auto& cells = w->building_cells.begin()->second;
  const nav::CellSet blocked(cells.begin(), cells.end());
  const auto& route = w->units.at(crossing[0]).route;
  EXPECT_EQ(footprint, cells);
  EXPECT_FALSE(path_crosses_cells(route.points, blocked));
  EXPECT_LT(surface_distance(route.points.back(), to), 1.0);
  // The stored cells are derived from the route, so a reroute must replace both; stale ones would
  // describe a path the unit no longer walks.
  EXPECT_EQ(w->path_cells.at(crossing[0]), cells_along_path(route.points));
  EXPECT_EQ(w->units.at(passing[0]).route, passing_route) << "passing near is not crossing";
  EXPECT_EQ(w->units.at(still[0]).route.points.size(), 1u);
  EXPECT_FALSE(w->unit_jobs.contains(crossing[0])) << "no job, no wake-up";
}

TEST(Reroute, PathsAreTestedCellByCellAlongEveryLeg) {
  const Vec3d a = unit(Vec3d(0.01, 0.0, 1.0)), b = unit(Vec3d(0.02, 0.0, 1.0)), c = unit(Vec3d(0.02, 0.01, 1.0));
  // Halfway along the leg from b to c and not a waypoint, so a test of the waypoints alone would
  // miss it. The cell set aside below lies halfway between a and c: it would be hit if the corner
  // at b were cut.
  const Vec3d on_second_leg = unit(Vec3d(0.02, 0.005, 1.0));
  const nav::CellSet hit{fine_cell(on_second_leg)};
  const nav::CellSet aside{fine_cell(unit(Vec3d(0.015, 0.005, 1.0)))};
  EXPECT_TRUE(path_crosses_cells(std::vector<Vec3d>{a, b, c}, hit));
  EXPECT_FALSE(path_crosses_cells(std::vector<Vec3d>{a, b, c}, aside));
  EXPECT_FALSE(path_crosses_cells(std::vector<Vec3d>{c}, nav::CellSet{fine_cell(c)})) << "a standing unit crosses nothing";
  EXPECT_EQ(coarse_cells_around(a).size(), 9u);
}

}  // namespace
}  // namespace quarn::server
