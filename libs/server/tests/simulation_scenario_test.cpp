// The simulation on the synthetic planet, from a founded capital: villagers
// fell trees and fill a warehouse, builders finish a house and go on to the
// walls, the settlement grows and shrinks with its food, and a working
// settlement comes back from its save as it was, awake or asleep.
#include <gtest/gtest.h>

#include <limits>

#include "../../core/tests/test_dir.hpp"

#include "planet_world.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/server/building_kinds.hpp"
#include "quarn/server/buildings.hpp"
#include "quarn/server/capital.hpp"
#include "quarn/server/felled_trees.hpp"
#include "quarn/server/persistence.hpp"
#include "quarn/server/settlement_life.hpp"
#include "quarn/server/settlement_step.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/startup.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/world_queries.hpp"
#include "sim_fixture.hpp"
#include "test_inbox.hpp"

namespace quarn::server {
namespace {

using protocol::BuildingKind;
using protocol::Resource;
using protocol::UnitOrder;
using testing::PlanetWorld;

const PlayerId kMe{1};

// A world with one player's capital already founded. The client and its territory are set first,
// then the founding task runs, and last the ids of the hall and the villagers are read back for
// the tests to use.
struct Capital : PlanetWorld {
  testing::TestClient me;
  std::uint64_t hall = 0;
  std::vector<std::uint64_t> villagers;

  Capital() {
    {
      // This guard ends with its block, since the founding task below is given the shared world
      // and not a locked state.
      WorldGuard w(*world);
      auto& c = me.join(*w, kMe);
      c.loading_percent = 100;
      c.focus = lm.spawn;
      c.zoom = 100.0f;
      w->territories[kMe] = Territory{lm.spawn, 140.0};
    }
    found_capital_task(world, *nav, kMe, lm.spawn, 0.0f);
    WorldGuard w(*world);
    // The hall is found by its kind. If the founding failed, the id stays 0, which the first test
    // checks for.
    for (const auto& [id, b] : w->buildings) {
      if (b.kind == BuildingKind::TownHall) hall = id;
    }
    for (const auto& [id, u] : w->units) villagers.push_back(id);
    // Sorted by id, so that villagers[0] is the lowest id in whatever order the map is walked.
    std::sort(villagers.begin(), villagers.end());
  }
  std::uint64_t place(BuildingKind kind, const Vec3d& at, bool complete) {
    return testing::add_building(*world, kMe, kind, at, complete);
  }
  void order(std::uint64_t unit, UnitOrder o) {
    WorldGuard w(*world);
    // A refused order fails the test, but the assertion leaves only this method; the calling test
    // runs on. The order is given at the current game time.
    ASSERT_TRUE(order_unit(*w, unit, kMe, std::move(o), w->game_time));
  }
};

TEST(SimulationScenario, VillagersFellTreesIntoTheWarehouse) {
  Capital cap;
  ASSERT_NE(cap.hall, 0u);
  ASSERT_EQ(cap.villagers.size(), 5u);
  const std::uint64_t store = cap.place(BuildingKind::Warehouse, cap.near_spawn(90, 15), true);
  // The hall keeps its food; the wood can only go to the warehouse.
  WorldGuard(*cap.world)->buildings.at(cap.hall).level = 0;
  // A hall of level 0 with a capacity list of {0} has no room for wood. The change holds for the
  // whole process until this object goes, so it has to stay in scope while the jobs run.
  testing::BalanceChange no_room_in_halls([](auto& b) { b.storage.town_hall_per_level = {0}; });
  cap.order(cap.villagers[0], UnitOrder::Chop{});
  const auto wood = [&](const WorldState& w) { return stock_amount(w.buildings.at(store).contents, Resource::Wood); };
  // The run stops at the first wood seen in the store, which is why the amount can be compared
  // with exactly one tree's yield below.
  ASSERT_TRUE(testing::run_jobs_until(cap.world, *cap.nav, [&](const WorldState& w) { return wood(w) > 0; }));
  WorldGuard w(*cap.world);
  EXPECT_EQ(wood(*w), protocol::balance::current_balance()->work.wood_per_tree);
  // The tree it felled is down, its claim gone, and the villager went back for another.
  std::size_t felled_by_villagers = 0;
  for (const auto& [tree, at] : w->felled_trees) felled_by_villagers += std::isfinite(at) ? 1 : 0;
  EXPECT_EQ(felled_by_villagers, 1u) << "the capital's own clearing is for good (+inf)";
  const UnitJob& job = w->unit_jobs.at(cap.villagers[0]);
  EXPECT_NE(job.phase, JobPhase::Collecting);
  EXPECT_GT(w->settlements.at(cap.hall).delivery_rates.count(static_cast<std::uint8_t>(Resource::Wood)), 0u)
      << "the delivery set the settlement's wood rate";
  EXPECT_TRUE(w->dirty_settlements.contains(cap.hall));
}

TEST(SimulationScenario, BuildersFinishAHouseAndMoveOnToTheWalls) {
  Capital cap;
  const std::uint64_t store = cap.place(BuildingKind::Warehouse, cap.near_spawn(90, 15), true);
  const std::uint64_t house = cap.place(BuildingKind::House, cap.near_spawn(180, 15), false);
  {
    WorldGuard w(*cap.world);
    w->buildings.at(store).contents = {{Resource::Wood, 200}, {Resource::Stone, 100}};
  }
  // Both builders get the same site, so they can be fetching for the same remaining need at once;
  // the upper bound on the materials below allows for that.
  cap.order(cap.villagers[0], UnitOrder::Build{house});
  cap.order(cap.villagers[1], UnitOrder::Build{house});
  ASSERT_TRUE(testing::run_jobs_until(cap.world, *cap.nav,
                                      [&](const WorldState& w) { return w.buildings.at(house).complete; }));
  WorldGuard w(*cap.world);
  // The materials came from the store: the cost, and at most one more load
  // per builder that was already carrying what the other one delivered last.
  const auto& cost = *protocol::balance::building_build_cost(BuildingKind::House);
  const std::uint32_t carry = protocol::balance::current_balance()->work.build_carry;
  for (const auto& [r, start] : {std::pair{Resource::Wood, 200u}, std::pair{Resource::Stone, 100u}}) {
    // The subtraction is unsigned: a store that ended with more than it started with, say 201 wood
    // from 200, would give 4294967295 and fail the upper bound.
    const std::uint32_t taken = start - stock_amount(w->buildings.at(store).contents, r);
    EXPECT_GE(taken, stock_amount(cost, r)) << protocol::name(r);
    EXPECT_LE(taken, stock_amount(cost, r) + 2 * carry) << protocol::name(r);
  }
  // Nothing in the test refreshes the housing, so finishing the house must have done it.
  EXPECT_EQ(w->settlements.at(cap.hall).housing,
            protocol::balance::building_housing(BuildingKind::TownHall) +
                protocol::balance::building_housing(BuildingKind::House));
  for (const std::uint64_t b : {cap.villagers[0], cap.villagers[1]}) {
    const UnitJob& job = w->unit_jobs.at(b);
    // The builders got no second order. The site must be one they moved on to by themselves, and
    // the unit's visible task has to name the same site as its job.
    ASSERT_TRUE(job.site);
    const BuildingKind next = w->buildings.at(*job.site).kind;
    EXPECT_TRUE(next == BuildingKind::WallSegment || next == BuildingKind::WatchTower) << protocol::name(next);
    EXPECT_EQ(w->units.at(b).task, UnitOrder(UnitOrder::Build{*job.site}));
  }
}

TEST(SimulationScenario, TheCapitalGrowsWithFoodAndShrinksInFamine) {
  Capital cap;
  cap.place(BuildingKind::House, cap.near_spawn(180, 15), true);
  // Runs one settlement day. Setting next_day_at to 0 makes the day due without moving the clock,
  // and the temporary guard is released at the end of that statement, before the step takes the
  // unlocked world. The units homed at the hall are then counted against the stored population, so
  // each call also checks that the two agree.
  auto day = [&] {
    WorldGuard(*cap.world)->settlements.at(cap.hall).next_day_at = 0.0;
    step_due_settlements(cap.world, *cap.nav);
    WorldGuard w(*cap.world);
    std::size_t units = 0;
    for (const auto& [id, home] : w->unit_homes) units += home == cap.hall ? 1 : 0;
    EXPECT_EQ(units, w->settlements.at(cap.hall).population) << "the population is the villagers who are there";
    return w->settlements.at(cap.hall).population;
  };
  // The capital starts with 5 villagers, so the first day brings it to 6.
  EXPECT_EQ(day(), 6u) << "fed, with room in the house: one more";
  // With the hall's stock gone, each later call counts as a day of famine.
  WorldGuard(*cap.world)->buildings.at(cap.hall).contents.clear();
  const auto starving = protocol::balance::current_balance()->food.starve_grace_days;
  // The loop stops one day short of the grace period. With a grace of 3, days 1 and 2 would keep 6
  // villagers and the third would leave 5.
  for (std::uint32_t d = 1; d < starving; ++d) EXPECT_EQ(day(), 6u) << "famine day " << d;
  EXPECT_EQ(day(), 5u) << "after the grace days one villager dies";
  // The death also starts the famine count again from 0, so the next villager is not lost on the
  // very next day.
  EXPECT_EQ(WorldGuard(*cap.world)->settlements.at(cap.hall).famine_days, 0u);
}

// The world saved into a fresh folder and loaded into a new world, as a start does it.
WorldHandle saved_and_loaded(const WorldHandle& world, nav::NavContext& nav) {
  core::TestDir dir;
  {
    WorldGuard w(*world);
    // Without this the save could leave out whatever is not marked as changed, and the new folder
    // holds no earlier save to supply it.
    mark_everything_for_saving(*w);
    EXPECT_TRUE(write_save(*w, dir.path()).ok());
  }
  auto loaded = std::make_shared<SharedWorld>(ServerConfig{});
  {
    WorldGuard l(*loaded);
    EXPECT_TRUE(load_save(*l, dir.path()).ok());
  }
  // Runs after the guard on the new world is gone, because it takes the shared handle; the world
  // is handed out only once it is prepared.
  prepare_loaded_world(loaded, nav);
  return loaded;
}

// Copies a map into a vector ordered by key, so that two maps with the same entries compare equal
// whatever order they are walked in.
template <typename Map>
auto sorted(const Map& m) {
  std::vector<std::pair<typename Map::key_type, typename Map::mapped_type>> out(m.begin(), m.end());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// What the simulation works with: the settlement (but for the time it counts
// as seen, which a restart forgets), goods, units, jobs, claims and wake-ups.
void expect_same_simulation(WorldState& a, WorldState& b, std::uint64_t hall) {
  // Copies, so that live_until can be evened out for the comparison without touching the running
  // world. The loaded value must be minus infinity; it is then written into the first copy, and
  // the == covers the other fields.
  Settlement sa = a.settlements.at(hall), sb = b.settlements.at(hall);
  EXPECT_EQ(sb.live_until, -std::numeric_limits<double>::infinity());
  sa.live_until = sb.live_until;
  EXPECT_EQ(sa, sb);
  EXPECT_EQ(a.game_time, b.game_time);
  EXPECT_EQ(sorted(a.buildings), sorted(b.buildings));
  EXPECT_EQ(sorted(a.units), sorted(b.units));
  EXPECT_EQ(sorted(a.unit_homes), sorted(b.unit_homes));
  EXPECT_EQ(sorted(a.unit_jobs), sorted(b.unit_jobs));
  EXPECT_EQ(sorted(a.claims), sorted(b.claims));
  // Queues are compared by their earliest wake-ups and not entry by entry, since a queue can also
  // hold entries of an older generation of a unit.
  EXPECT_EQ(sorted(earliest_wakeups(a)), sorted(earliest_wakeups(b)));
  EXPECT_EQ(sorted(a.felled_trees), sorted(b.felled_trees));
  EXPECT_EQ(sorted(a.vein_remaining), sorted(b.vein_remaining));
}

// Trees cleared at the founding carry +inf as their time, so only finite times count as a
// villager's work.
std::size_t trees_felled_by_villagers(const WorldState& w) {
  std::size_t n = 0;
  for (const auto& [tree, at] : w.felled_trees) n += std::isfinite(at) ? 1 : 0;
  return n;
}

TEST(SimulationScenario, AWorkingSettlementComesBackFromItsSaveAwakeOrAsleep) {
  Capital cap;
  const std::uint64_t store = cap.place(BuildingKind::Warehouse, cap.near_spawn(90, 15), true);
  const std::uint64_t house = cap.place(BuildingKind::House, cap.near_spawn(180, 15), false);
  WorldGuard(*cap.world)->buildings.at(store).contents = {{Resource::Wood, 200}, {Resource::Stone, 100}};
  cap.order(cap.villagers[0], UnitOrder::Chop{});
  cap.order(cap.villagers[1], UnitOrder::Chop{});
  cap.order(cap.villagers[2], UnitOrder::Build{house});
  // Mid-work: wood delivered (the settlement's rate set), a tree claimed, the house not yet up.
  ASSERT_TRUE(testing::run_jobs_until(cap.world, *cap.nav, [&](const WorldState& w) {
    // All three conditions must hold at the same moment, so that the save catches a rate, a claim
    // and an unfinished site together.
    return w.settlements.at(cap.hall).delivery_rates.contains(static_cast<std::uint8_t>(Resource::Wood)) &&
           !w.claims.empty() && !w.buildings.at(house).complete;
  }));
  std::size_t felled = 0;
  {
    WorldGuard w(*cap.world);
    felled = trees_felled_by_villagers(*w);
    // Set by hand, so that the loaded settlement can have these values only from the save. 0.75 is
    // exact in binary, which suits the comparison with ==.
    w->settlements.at(cap.hall).famine_days = 2;
    w->settlements.at(cap.hall).morale = 0.75f;
  }

  // Awake: the same settlement, goods, jobs and wake-ups, and the work goes on.
  const WorldHandle awake = saved_and_loaded(cap.world, *cap.nav);
  {
    // Both worlds are locked only for this comparison; the run below locks the loaded one itself.
    WorldGuard a(*cap.world), b(*awake);
    expect_same_simulation(*a, *b, cap.hall);
  }
  // Only the loaded copy runs on. The first world stays at the moment of the save and is put to
  // sleep further down.
  EXPECT_TRUE(testing::run_jobs_until(awake, *cap.nav, [&](const WorldState& w) {
    return w.buildings.at(house).complete && trees_felled_by_villagers(w) >= felled + 2;
  })) << "the builder finished the house and the woodcutters felled more trees after the load";

  // Asleep: the tallies come back, and waking gives the villagers their orders again.
  ASSERT_EQ(collapse_settlement(cap.world, cap.hall), 5u);
  const WorldHandle asleep = saved_and_loaded(cap.world, *cap.nav);
  {
    WorldGuard a(*cap.world), b(*asleep);
    expect_same_simulation(*a, *b, cap.hall);
    EXPECT_TRUE(b->units.empty());
  }
  // Waking takes the unlocked world. The villagers are then looked up in the units map and not
  // through cap.villagers, whose ids belong to units that the collapse removed.
  wake_settlement(asleep, *cap.nav, cap.hall);
  WorldGuard w(*asleep);
  EXPECT_TRUE(w->settlements.at(cap.hall).live);
  std::size_t choppers = 0;
  for (const auto& [id, u] : w->units) {
    EXPECT_EQ(w->unit_homes.at(id), cap.hall);
    choppers += u.task && std::holds_alternative<UnitOrder::Chop>(u.task->value) ? 1 : 0;
  }
  EXPECT_EQ(w->units.size(), w->settlements.at(cap.hall).population);
  // Two villagers had the order to chop before the collapse, so two must have it again.
  EXPECT_EQ(choppers, 2u);
}

}  // namespace
}  // namespace quarn::server
