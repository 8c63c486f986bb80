/*
 * Runs the planning steps of a villager's hauling work against a simulated world: unloading at a
 * store, fetching material for a building site, and carrying it there. A test sets up buildings,
 * gives an order, moves the job to the phase under test, then calls one planner with the unit's
 * current generation. The outcome is read from two places, the job (phase, chosen store, attempts)
 * and the unit record (activity, route, load). Planners that find nothing leave the phase as it
 * was and schedule another wake-up, so the tests also compare the next wake time.
 */
#include <gtest/gtest.h>

#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/server/job_planners.hpp"
#include "quarn/server/nav/spots.hpp"
#include "quarn/server/nav/walkability.hpp"
#include "quarn/server/unit_orders.hpp"
#include "sim_fixture.hpp"

namespace quarn::server {
namespace {

using protocol::BuildingKind;
using protocol::Resource;
using protocol::UnitActivity;
using protocol::UnitOrder;

const PlayerId kMe{1}, kOther{2};

// The game clock is set to 5000 and the tests here don't advance it, so an expected wake-up is
// written as 5000 plus the delay.
struct Trips : testing::SimWorld {
  Trips() {
    with([&](WorldState& w) { w.game_time = 5000.0; });
  }
  Vec3d cell_at(int di, int dj) const { return fx.at(di, dj); }
  // Nothing can stand within `r` cells of the cell.
  void fence(int di, int dj, int r) {
    // Blocks the full square around the cell, not a circle: with r = 4 that is 9 by 9, or 81
    // cells. It changes the shared navigation data, so it has to run before the planner that
    // should meet the obstacle.
    std::vector<std::uint64_t> cells;
    for (int a = -r; a <= r; ++a)
      for (int b = -r; b <= r; ++b) cells.push_back(nav::pack_cell(fx.cell(di + a, dj + b)));
    nav::block_cells(*nav, cells);
  }
  // The order goes through order_unit, so job, task and generation are set up as for a real one.
  // The phase is overwritten afterwards, which lets a test enter a planner without running the
  // steps before it.
  std::uint64_t ordered(UnitOrder order, JobPhase phase = JobPhase::PlanWork) {
    const auto id = villager(kMe, home);
    with([&](WorldState& w) {
      EXPECT_TRUE(order_unit(w, id, kMe, std::move(order), w.game_time));
      w.unit_jobs.at(id).phase = phase;
    });
    return id;
  }
  // Read this right before calling a planner: a later order gives the unit a new generation, and a
  // plan carrying the old one is ignored.
  std::uint64_t gen(std::uint64_t id) { return with([&](WorldState& w) { return unit_generation(w, id); }); }
};

TEST(UnloadPlanning, TheNearestOwnFinishedStoreThatAWalkReaches) {
  Trips t;
  t.building(kOther, BuildingKind::Warehouse, t.cell_at(8, 0));            // not ours
  t.building(kMe, BuildingKind::Warehouse, t.cell_at(0, 10), false);      // not finished
  t.building(kMe, BuildingKind::House, t.cell_at(-10, 0));                // holds nothing
  // At 40 cells this is the farthest of the four buildings. The nearer ones at 8 and 10 cells each
  // fail one condition, so picking by distance alone would give a wrong id.
  const auto store = t.building(kMe, BuildingKind::TownHall, t.cell_at(0, -40));
  const auto id = t.ordered(UnitOrder::Chop{}, JobPhase::PlanUnload);
  plan_unload(t.world, *t.nav, id, t.gen(id));
  EXPECT_EQ(t.job(id).warehouse, store);
  EXPECT_EQ(t.job(id).phase, JobPhase::ToWarehouse);
  EXPECT_EQ(t.record(id).activity, UnitActivity::Carrying);
  EXPECT_NEAR(surface_distance(t.record(id).route.points.back(), t.cell_at(0, -40)), 2.0, 0.05)
      << "a kind without parts: 2 units from its position";
}

// An owner with few buildings has their own looked up in the ring, one with
// many has the ring's grid cells read: both find the same store.
TEST(UnloadPlanning, TheSameStoreWhetherTheOwnerHasFewBuildingsOrMany) {
  for (const bool crowded : {false, true}) {
    Trips t;
    // Derives the crowd from the search ring itself, so it keeps its size if the ring or grid
    // changes: 100 grid keys would give 100 / 4 + 1 = 26 houses. They are stacked on one cell and
    // none can take goods, so they affect the count of buildings but not the answer.
    const std::size_t filler = crowded ? nav::building_grid_keys_around(t.home, kStoreSearchFar).size() / 4 + 1 : 0;
    for (std::size_t i = 0; i < filler; ++i) t.building(kMe, BuildingKind::House, t.cell_at(-10, 0));
    t.building(kOther, BuildingKind::Warehouse, t.cell_at(8, 0));
    t.building(kMe, BuildingKind::Warehouse, t.cell_at(30, 0), false);
    // The right answer at 40 cells has wrong ones on both sides: a foreign store at 8 and an
    // unfinished one at 30 are nearer, the town hall at 60 is farther.
    const auto near = t.building(kMe, BuildingKind::Warehouse, t.cell_at(0, 40));
    t.building(kMe, BuildingKind::TownHall, t.cell_at(0, -60));
    const auto id = t.ordered(UnitOrder::Chop{}, JobPhase::PlanUnload);
    plan_unload(t.world, *t.nav, id, t.gen(id));
    EXPECT_EQ(t.job(id).warehouse, near) << filler << " other buildings";
  }
}

TEST(UnloadPlanning, AStoreOfTheFirstRingHidesTheFartherOnes) {
  Trips t;
  t.building(kMe, BuildingKind::Warehouse, t.cell_at(50, 0));
  t.fence(50, 0, 4);  // nowhere to stand beside it
  t.building(kMe, BuildingKind::Warehouse, t.cell_at(0, 250));  // beyond the first ring
  const auto id = t.ordered(UnitOrder::Chop{}, JobPhase::PlanUnload);
  plan_unload(t.world, *t.nav, id, t.gen(id));
  // The fenced store still counts as found, so the search does not widen to the reachable one at
  // 250 cells. The unit waits and tries again instead.
  EXPECT_FALSE(t.job(id).warehouse);
  EXPECT_EQ(t.job(id).phase, JobPhase::PlanUnload);
  EXPECT_EQ(t.record(id).activity, UnitActivity::Waiting);
  EXPECT_EQ(t.wake_after_now(id), 5000.0 + protocol::balance::current_balance()->work.warehouse_retry_secs);
}

TEST(UnloadPlanning, WaitingBacksOffUpToTheCap) {
  // Fixes both values so the delays can be listed: 5 doubles to 10, 20 and 40, and the next
  // doubling, 80, is cut to 60.
  testing::BalanceChange quick([](auto& b) {
    b.work.warehouse_retry_secs = 5.0;
    b.work.retry_backoff_max_secs = 60.0;
  });
  Trips t;
  const auto id = t.ordered(UnitOrder::Chop{}, JobPhase::PlanUnload);  // no store at all
  for (const double delay : {5.0, 10.0, 20.0, 40.0, 60.0, 60.0}) {
    // The clock stands still, so the growing delay comes from the failed attempts counted in the
    // job and not from time passing.
    plan_unload(t.world, *t.nav, id, t.gen(id));
    EXPECT_EQ(t.wake_after_now(id), 5000.0 + delay);
  }
}

TEST(SupplyPlanning, TheNearestStoreHoldingANeededMaterial) {
  testing::BalanceChange one_try([](auto& b) { b.work.warehouse_try_k = 1; });
  Trips t;
  const auto site = t.building(kMe, BuildingKind::House, t.cell_at(0, 20), false);
  const auto near = t.building(kMe, BuildingKind::Warehouse, t.cell_at(10, 0));
  const auto far = t.building(kMe, BuildingKind::Warehouse, t.cell_at(-40, 0));
  t.with([&](WorldState& w) {
    // The site lists wood first while the near store lists stone first. Expecting wood shows that
    // the site's list decides which material is fetched.
    w.buildings.at(site).owed = {{Resource::Wood, 10}, {Resource::Stone, 5}};
    w.buildings.at(near).contents = {{Resource::Stone, 9}, {Resource::Wood, 3}};
    w.buildings.at(far).contents = {{Resource::Stone, 5}};
  });
  const auto id = t.ordered(UnitOrder::Build{site}, JobPhase::PlanSupply);
  plan_supply(t.world, *t.nav, id, t.gen(id));
  EXPECT_EQ(t.job(id).supply, near);
  EXPECT_EQ(t.job(id).wanted, static_cast<std::uint8_t>(Resource::Wood)) << "one store's resources in the site's order";
  EXPECT_EQ(t.job(id).phase, JobPhase::ToSupply);
  // A first entry of 0 hides the stone behind it; wood is gone.
  t.with([&](WorldState& w) { w.buildings.at(near).contents = {{Resource::Stone, 0}, {Resource::Stone, 9}}; });
  const auto other = t.ordered(UnitOrder::Build{site}, JobPhase::PlanSupply);
  plan_supply(t.world, *t.nav, other, t.gen(other));
  EXPECT_EQ(t.job(other).supply, far);
  EXPECT_EQ(t.job(other).wanted, static_cast<std::uint8_t>(Resource::Stone));
}

TEST(SupplyPlanning, WithNothingToFetchTheBuilderRetriesAtAFlatPace) {
  Trips t;
  const auto site = t.building(kMe, BuildingKind::House, t.cell_at(0, 20), false);
  const auto id = t.ordered(UnitOrder::Build{site}, JobPhase::PlanSupply);
  const double retry = protocol::balance::current_balance()->work.supply_retry_secs;
  for (int i = 0; i < 3; ++i) {
    plan_supply(t.world, *t.nav, id, t.gen(id));
    EXPECT_EQ(t.wake_after_now(id), 5000.0 + retry);
    EXPECT_EQ(t.job(id).phase, JobPhase::PlanSupply);
    // Unlike a failed search for a store to unload at, this wait leaves the attempt count at 0,
    // which is why the delay stays the same on each round.
    EXPECT_EQ(t.job(id).attempts, 0u);
  }
}

TEST(SupplyPlanning, AFinishedJobEndsOnlyUnderItsOwnGeneration) {
  Trips t;
  const auto site = t.building(kMe, BuildingKind::House, t.cell_at(0, 20), false);
  const auto field = t.building(kMe, BuildingKind::CerealField, t.cell_at(0, -20), false);
  // An entry with amount 0 stays in the list, so "owes nothing" has to be judged by the amounts
  // and not by the list being empty.
  t.with([&](WorldState& w) { w.buildings.at(site).owed = {{Resource::Wood, 0}}; });
  const auto builder = t.ordered(UnitOrder::Build{site}, JobPhase::PlanSupply);
  // Must be taken before the new order, which replaces the generation. It plays the part of a
  // wake-up that was already under way.
  const std::uint64_t before = t.gen(builder);
  // An order given meanwhile: the plan of the older wake-up must not end it.
  const auto fresh = t.with([&](WorldState& w) { return order_unit(w, builder, kMe, UnitOrder::Chop{}, w.game_time); });
  ASSERT_TRUE(fresh);
  plan_supply(t.world, *t.nav, builder, before);
  EXPECT_TRUE(std::holds_alternative<UnitOrder::Chop>(t.job(builder).order.value));
  // Under its own generation: a site that owes nothing ends the job.
  const auto other = t.ordered(UnitOrder::Build{site}, JobPhase::PlanSupply);
  plan_supply(t.world, *t.nav, other, t.gen(other));
  EXPECT_FALSE(t.with([&](WorldState& w) { return w.unit_jobs.contains(other); }));
  EXPECT_FALSE(t.record(other).task);
  // A worker's building must be finished.
  const auto worker = t.villager(kMe, t.home);
  t.with([&](WorldState& w) {
    // order_unit refuses work at an unfinished building, so the field is complete just long enough
    // for the order to be accepted. The planner then meets it unfinished.
    w.buildings.at(field).complete = true;
    EXPECT_TRUE(order_unit(w, worker, kMe, UnitOrder::Work{field, 0}, w.game_time));
    w.buildings.at(field).complete = false;
  });
  plan_supply(t.world, *t.nav, worker, t.gen(worker));
  EXPECT_FALSE(t.with([&](WorldState& w) { return w.unit_jobs.contains(worker); }));
}

TEST(SiteTrips, CarryingToTheSiteOrWaitingForAWay) {
  Trips t;
  const auto site = t.building(kMe, BuildingKind::House, t.cell_at(0, 30), false);
  const auto walled = t.building(kMe, BuildingKind::House, t.cell_at(40, 0), false);
  t.fence(40, 0, 4);
  const auto paid = t.building(kMe, BuildingKind::House, t.cell_at(0, -30), false);
  t.with([&](WorldState& w) { w.buildings.at(paid).owed = {{Resource::Wood, 0}, {Resource::Stone, 0}}; });
  auto carrying = [&](std::uint64_t to) {
    const auto id = t.ordered(UnitOrder::Build{to}, JobPhase::PlanSiteTrip);
    // The load is put in hand after the order, because order_unit empties what a villager carries.
    t.with([&](WorldState& w) { w.units.at(id).carried = {{Resource::Wood, 10}}; });
    plan_site_trip(t.world, *t.nav, id, t.gen(id));
    return id;
  };
  const auto a = carrying(site);
  EXPECT_EQ(t.job(a).phase, JobPhase::ToSite);
  EXPECT_EQ(t.record(a).activity, UnitActivity::Carrying);
  EXPECT_NEAR(surface_distance(t.record(a).route.points.back(), t.cell_at(0, 30)), 2.0, 0.05);
  const auto b = carrying(walled);
  EXPECT_EQ(t.job(b).phase, JobPhase::PlanSiteTrip);
  EXPECT_EQ(t.record(b).activity, UnitActivity::Waiting);
  EXPECT_EQ(t.record(b).carried.size(), 1u) << "it keeps its load while it waits";
  EXPECT_EQ(t.wake_after_now(b), 5000.0 + protocol::balance::current_balance()->work.site_retry_secs);
  const auto c = carrying(paid);
  EXPECT_FALSE(t.with([&](WorldState& w) { return w.unit_jobs.contains(c); })) << "nothing left to bring";
  // Ending the job also drops the load, whereas the unit that waits for a way keeps its own.
  EXPECT_TRUE(t.record(c).carried.empty());
}

}  // namespace
}  // namespace quarn::server
