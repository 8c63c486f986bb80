/*
 * Runs single steps of the job simulation on a small world and checks what they leave behind. The
 * fixture places villagers directly in a phase with a wake-up due now. A step then takes the due
 * wake-ups, advances those units, and changes stocks, claims, sites and client messages. Later
 * tests cover the limits of a step, the holding back of unit updates until its end, and the
 * sharing of wake-ups between threads.
 */
#include "quarn/server/jobs_step.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "log_capture.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/server/building_kinds.hpp"
#include "quarn/server/felled_trees.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/view_updates.hpp"
#include "sim_fixture.hpp"
#include "test_inbox.hpp"

namespace quarn::server {
namespace {

using protocol::BuildingKind;
using protocol::Resource;
using protocol::ServerMsg;
using protocol::UnitActivity;
using protocol::UnitOrder;
using testing::beside;

const PlayerId kMe{1};

// A flat world with the player's hall, and villagers put straight into a phase.
struct Jobs : testing::SimWorld {
  testing::TestClient me;
  std::uint64_t hall_id = 0;
  // The client looks at the hall, and its zone and territory reach 3000 around it, so changes to
  // units nearby are sent to it. The zone stores the cosine of the angle 3000 / kPlanet. The clock
  // starts at 1000 so that tests can place a cycle's start in the past.
  Jobs() {
    with([&](WorldState& w) {
      auto& c = me.join(w, kMe);
      c.focus = home;
      c.zoom = 100.0f;
      c.zones = {Zone{home, std::cos(3000.0 / kPlanet)}};
      w.territories[kMe] = Territory{home, 3000.0};
      w.game_time = 1000.0;
      return 0;
    });
    hall_id = hall(kMe, home);
  }
  // A villager of the hall with an order, standing in `phase`, due now.
  std::uint64_t worker(UnitOrder order, JobPhase phase, const Vec3d& at) {
    // The order comes first because it creates the job and queues a wake-up at the present time.
    // Overwriting the phase afterwards makes the next step run that phase, without the stages that
    // normally lead to it.
    const std::uint64_t id = villager(kMe, at, hall_id);
    with([&](WorldState& w) {
      EXPECT_TRUE(order_unit(w, id, kMe, std::move(order), w.game_time));
      w.unit_jobs.at(id).phase = phase;
      return 0;
    });
    return id;
  }
  void step() { run_jobs_step(world, *nav); }
  // The due time of the unit's live wake-up, if any.
  std::optional<double> wake_of(std::uint64_t id) {
    return with([&](WorldState& w) -> std::optional<double> {
      return earliest_wakeups_of(w, id);
    });
  }
  // Entries of an older generation are skipped, since a step would drop them as stale. This takes
  // the world directly, so it can be used inside a `with` block.
  static std::optional<double> earliest_wakeups_of(const WorldState& w, std::uint64_t id) {
    std::optional<double> t;
    for (const auto& e : w.wake_queue.entries()) {
      if (e.unit == id && e.generation == unit_generation(w, id) && (!t || e.time < *t)) t = e.time;
    }
    return t;
  }
};

TEST(JobsStep, StoringKeepsWhatFitsAndLogsWhatIsLost) {
  testing::BalanceChange storage([](auto& b) {
    b.storage.warehouse = 100;
    b.storage.town_hall_per_level = {60, 1500};
  });
  struct Case {
    const char* label;
    BuildingKind kind;
    std::uint32_t before;
    std::uint32_t after;
    bool logged;
  };
  // Each worker brings 50 wood. The warehouse has room for 30 and loses 20, the house loses all
  // 50, and the town hall takes everything because level 0 uses the first capacity, 60.
  const Case cases[] = {
      {"warehouse with 70 of 100", BuildingKind::Warehouse, 70, 100, true},
      {"house: holds nothing", BuildingKind::House, 0, 0, true},
      {"town hall of level 0: the first capacity", BuildingKind::TownHall, 0, 50, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Jobs j;
    // The store belongs to another player, yet the delivery is booked below in the settlement of
    // the worker's own hall.
    const std::uint64_t store = j.building(PlayerId{9}, c.kind, beside(j.home, 1.0, 300.0));
    j.with([&](WorldState& w) {
      w.buildings.at(store).level = 0;
      w.buildings.at(store).contents = {{Resource::Wood, c.before}};
      return 0;
    });
    const auto id = j.worker(UnitOrder::Chop{}, JobPhase::Storing, beside(j.home, 1.0, 296.0));
    j.with([&](WorldState& w) {
      w.unit_jobs.at(id).warehouse = store;
      // A cycle of 100 for a load of 50 gives the expected rate of 0.5, whatever part of the load
      // fits.
      w.unit_jobs.at(id).started_at = w.game_time - 100.0;
      w.units.at(id).carried = {{Resource::Wood, 50}};
      return 0;
    });
    testing::LogCapture log("quarn_server::jobs", true);
    j.step();
    j.with([&](WorldState& w) {
      EXPECT_EQ(stock_amount(w.buildings.at(store).contents, Resource::Wood), c.after);
      EXPECT_TRUE(w.units.at(id).carried.empty());
      EXPECT_EQ(w.unit_jobs.at(id).started_at, w.game_time) << "the next cycle starts with the next plan";
      EXPECT_FALSE(w.unit_jobs.at(id).warehouse);
      EXPECT_DOUBLE_EQ(w.settlements.at(j.hall_id).delivery_rates.at(static_cast<std::uint8_t>(Resource::Wood)), 0.5)
          << "lost goods count in the rate";
      return 0;
    });
    const auto lost = std::to_string(c.before + 50 - c.after);
    EXPECT_EQ(log.count({"debug magazzino BuildingId(", ") pieno: " + lost + " di 50 Wood persi"}), c.logged ? 1u : 0u);
  }
}

TEST(JobsStep, RatesAreBookedOnlyForACycleThatStartedBeforeNow) {
  // A start of 0.0 means unset: read as a real time it would book 50 / 1000. A start of 1000
  // equals the clock, so the cycle has no length and there is nothing to divide by.
  for (const double started : {0.0, 1000.0}) {
    Jobs j;
    const std::uint64_t store = j.building(kMe, BuildingKind::Warehouse, beside(j.home, 1.0, 20.0));
    const auto id = j.worker(UnitOrder::Chop{}, JobPhase::Storing, j.home);
    j.with([&](WorldState& w) {
      w.unit_jobs.at(id).warehouse = store;
      w.unit_jobs.at(id).started_at = started;  // unset, or the present
      w.units.at(id).carried = {{Resource::Wood, 50}};
      return 0;
    });
    j.step();
    EXPECT_TRUE(j.with([&](WorldState& w) { return w.settlements.at(j.hall_id).delivery_rates.empty(); })) << started;
  }
}

TEST(JobsStep, AVeinRunsOutUnderTheMiner) {
  Jobs j;
  const Vec3d vein_at = beside(j.home, 2.0, 30.0);
  // Seven units are less than a full load, so the first miner empties the iron vein. The clay vein
  // at the same spot stays untouched for the digger.
  j.with([&](WorldState& w) {
    w.veins[5] = core::Vein{5, vein_at, 7, 2, core::VeinKind::Iron};
    w.veins[6] = core::Vein{6, vein_at, 7, 2, core::VeinKind::Clay};
    return 0;
  });
  // Gathering takes what is left, at most a load, and tells who sees the vein.
  const auto miner = j.worker(UnitOrder::Mine{5}, JobPhase::Collecting, vein_at);
  j.step();
  EXPECT_EQ(j.record(miner).carried, (protocol::Stock{{Resource::IronOre, 7}}));
  EXPECT_EQ(j.with([&](WorldState& w) { return w.vein_remaining.at(5); }), 0u);
  EXPECT_EQ(j.me.drain_of<ServerMsg::VeinsExhausted>().size(), 1u);
  // Arriving at an exhausted vein: idle, and nothing more happens.
  const auto late = j.worker(UnitOrder::Mine{5}, JobPhase::ToWorkTarget, vein_at);
  j.step();
  EXPECT_EQ(j.record(late).activity, UnitActivity::Idle);
  EXPECT_FALSE(j.wake_of(late));
  // Clay is dug.
  const auto digger = j.worker(UnitOrder::Mine{6}, JobPhase::ToWorkTarget, vein_at);
  j.step();
  EXPECT_EQ(j.record(digger).activity, UnitActivity::Digging);
  EXPECT_EQ(j.job(digger).phase, JobPhase::AtWork);
}

TEST(JobsStep, AProducerWhoseYieldRoundsToNothingStops) {
  Jobs j;
  const std::uint64_t field = j.building(kMe, BuildingKind::FishingPier, beside(j.home, 0.5, 30.0));
  j.with([&](WorldState& w) {
    // Zero productivity makes the yield zero. The worker has to stop here, with no live wake-up
    // left, or it would go round the same cycle with empty hands.
    w.buildings.at(field).productivity = 0.0f;
    return 0;
  });
  const auto id = j.worker(UnitOrder::Work{field, 0}, JobPhase::Collecting, j.home);
  j.step();
  EXPECT_EQ(j.record(id).activity, UnitActivity::Idle);
  EXPECT_TRUE(j.record(id).carried.empty());
  EXPECT_FALSE(j.wake_of(id));
}

TEST(JobsStep, LoadingTakesWhatTheSiteStillNeeds) {
  Jobs j;
  const std::uint64_t store = j.building(kMe, BuildingKind::Warehouse, beside(j.home, 0.5, 30.0));
  const std::uint64_t site = j.building(kMe, BuildingKind::House, beside(j.home, 2.5, 30.0), false);
  j.with([&](WorldState& w) {
    w.buildings.at(store).contents = {{Resource::Stone, 40}};
    // The site owes more wood than stone, but the job's wanted resource decides the load. Of the
    // 40 stone in store only the 3 still owed are taken, leaving 37.
    w.buildings.at(site).owed = {{Resource::Wood, 40}, {Resource::Stone, 3}};
    return 0;
  });
  const auto id = j.worker(UnitOrder::Build{site}, JobPhase::Fetching, j.home);
  // Fetching finds its store and its resource in the job, so both must be set before the step.
  j.with([&](WorldState& w) {
    w.unit_jobs.at(id).supply = store;
    w.unit_jobs.at(id).wanted = static_cast<std::uint8_t>(Resource::Stone);
    return 0;
  });
  j.step();
  EXPECT_EQ(j.record(id).carried, (protocol::Stock{{Resource::Stone, 3}}));
  EXPECT_EQ(j.with([&](WorldState& w) { return stock_amount(w.buildings.at(store).contents, Resource::Stone); }), 37u);
  EXPECT_EQ(j.job(id).phase, JobPhase::ToSite) << "on its way to the site at once";
}

TEST(JobsStep, AFinishedSiteSendsItsBuildersToTheWallsFirst) {
  Jobs j;
  const Vec3d at = beside(j.home, 0.0, 20.0);
  const std::uint64_t done = j.building(kMe, BuildingKind::House, at, false);
  const std::uint64_t house = j.building(kMe, BuildingKind::House, beside(at, 0.0, 10.0), false);
  const std::uint64_t wall = j.building(kMe, BuildingKind::WallSegment, beside(at, 0.0, 30.0), false);
  j.building(kMe, BuildingKind::WallSegment, beside(at, 0.0, 95.0), false);  // beyond reach
  j.with([&](WorldState& w) {
    // The last builder carries exactly the 5 wood still owed, so its delivery completes the house.
    // The second builder is on the same site with a load of its own and must be moved on too.
    w.buildings.at(done).owed = {{Resource::Wood, 5}};
    w.buildings.at(house).owed = {{Resource::Stone, 10}};
    w.buildings.at(wall).owed = {{Resource::Wood, 10}};
    return 0;
  });
  const auto last = j.worker(UnitOrder::Build{done}, JobPhase::Constructing, at);
  const auto other = j.worker(UnitOrder::Build{done}, JobPhase::ToSupply, at);
  j.with([&](WorldState& w) {
    w.units.at(last).carried = {{Resource::Wood, 5}};
    w.units.at(other).carried = {{Resource::Wood, 10}};
    return 0;
  });
  j.step();
  j.with([&](WorldState& w) {
    EXPECT_TRUE(w.buildings.at(done).complete);
    // Completing the house adds its places to those of the hall in the settlement's total.
    EXPECT_EQ(w.settlements.at(j.hall_id).housing, protocol::balance::building_housing(BuildingKind::TownHall) +
                                                       protocol::balance::building_housing(BuildingKind::House));
    for (const auto id : {last, other}) {
      EXPECT_EQ(w.unit_jobs.at(id).site, wall) << "a wall piece before a nearer house";
      EXPECT_EQ(w.units.at(id).task, UnitOrder(UnitOrder::Build{wall}));
    }
    EXPECT_EQ(w.unit_jobs.at(last).phase, JobPhase::PlanSupply) << "delivered: empty hands";
    EXPECT_EQ(w.units.at(last).activity, UnitActivity::Idle);
    // The two builders go on differently. The one who delivered has nothing in hand and must look
    // for supplies, while this one keeps its 10 wood, which the wall owes, and can plan the trip
    // to the site directly.
    EXPECT_EQ(w.unit_jobs.at(other).phase, JobPhase::PlanSiteTrip) << "its wood is wanted at the wall";
    EXPECT_EQ(w.unit_jobs.at(other).wanted, static_cast<std::uint8_t>(Resource::Wood));
    EXPECT_EQ(w.units.at(other).carried, (protocol::Stock{{Resource::Wood, 10}}));
    EXPECT_EQ(Jobs::earliest_wakeups_of(w, other), w.game_time) << "planned in the next step";
    return 0;
  });
}

TEST(JobsStep, ATreeYieldsOnceAndOnlyToTheVillagerWhoFellsIt) {
  Jobs j;
  const Vec3d at = beside(j.home, 1.0, 30.0);
  const std::uint64_t tree = fine_cell(at);
  const auto chopper = j.worker(UnitOrder::Chop{}, JobPhase::Collecting, at);
  j.with([&](WorldState& w) {
    w.unit_jobs.at(chopper).claim = tree;
    w.claims[tree] = chopper;
    // A second wake-up of the same generation.
    schedule_unit_wakeup(w, chopper, w.game_time);
    return 0;
  });
  j.step();
  const auto wood = protocol::balance::current_balance()->work.wood_per_tree;
  j.with([&](WorldState& w) {
    EXPECT_EQ(w.units.at(chopper).carried, (protocol::Stock{{Resource::Wood, wood}}));
    EXPECT_EQ(w.felled_trees.at(tree), w.game_time);
    // Felling clears both sides of the claim, the world's table and the villager's job. Leaving
    // either would tie the villager to a tree that is gone.
    EXPECT_FALSE(w.claims.contains(tree));
    EXPECT_FALSE(w.unit_jobs.at(chopper).claim);
    return 0;
  });
  // A tree that someone else felled while it was being chopped gives nothing.
  const auto late = j.worker(UnitOrder::Chop{}, JobPhase::Collecting, at);
  j.with([&](WorldState& w) {
    // The job names the tree, but felled_trees already records it as cut by the first villager.
    // The late one gets no wood and goes back to planning.
    w.unit_jobs.at(late).claim = tree;
    return 0;
  });
  j.step();
  j.with([&](WorldState& w) {
    EXPECT_TRUE(w.units.at(late).carried.empty());
    EXPECT_EQ(w.unit_jobs.at(late).phase, JobPhase::PlanWork);
    return 0;
  });
}

TEST(JobsStep, ArrivingAtAFelledTreeFreesTheClaimAndPlansAgain) {
  testing::BalanceChange slow([](auto& b) { b.world.tree_regrow_days = 30.0; });
  Jobs j;
  const Vec3d at = beside(j.home, 1.0, 30.0);
  const std::uint64_t tree = fine_cell(at);
  const auto id = j.worker(UnitOrder::Chop{}, JobPhase::ToWorkTarget, at);
  j.with([&](WorldState& w) {
    w.unit_jobs.at(id).claim = tree;
    w.claims[tree] = id;
    // Felled one day ago with a regrowth time of 30 days, so the tree is still down when the
    // villager arrives.
    fell_tree(w, tree, w.game_time - 86400.0);
    return 0;
  });
  j.step();
  j.with([&](WorldState& w) {
    EXPECT_FALSE(w.claims.contains(tree)) << "the tree is free for whoever finds it grown back";
    EXPECT_EQ(w.unit_jobs.at(id).phase, JobPhase::PlanWork);
    // Planning runs in the same step as the arrival. It finds no other tree, which counts as the
    // first failed attempt.
    EXPECT_EQ(w.unit_jobs.at(id).attempts, 1u) << "no tree on this planet: retried later";
    return 0;
  });
}

TEST(JobsStep, WakeUpsQueuedBeforeAnOrderDoNothing) {
  Jobs j;
  const auto id = j.worker(UnitOrder::Chop{}, JobPhase::AtWork, j.home);
  j.with([&](WorldState& w) {
    schedule_unit_wakeup(w, id, w.game_time);
    // The queue now holds two wake-ups, one from the order and one added here, and both carry the
    // old generation. Had either been obeyed, the phase would have moved on from AtWork to
    // Collecting.
    bump_unit_generation(w, id);  // what an order does
    w.unit_jobs.at(id).phase = JobPhase::AtWork;
    return 0;
  });
  j.step();
  EXPECT_EQ(j.job(id).phase, JobPhase::AtWork);
  EXPECT_EQ(j.with([&](WorldState& w) { return w.wake_queue.size(); }), 0u) << "both dropped as stale";
}

TEST(JobsStep, AStepTakesAtMost8192WakeUpsAndMarksTheirFiles) {
  Jobs j;
  std::vector<std::uint64_t> ids;
  // With 9000 wake-ups due at the same moment, 8192 are handled and 808 are left over. The last
  // villager created is among those left.
  for (int i = 0; i < 9000; ++i) ids.push_back(j.worker(UnitOrder::Chop{}, JobPhase::AtWork, j.home));
  const std::uint64_t traveller = j.with([&](WorldState& w) {
    const auto id = ids.back();
    // Without a home the unit belongs to no settlement, so its change has to be saved with the
    // travellers. The marks left by the setup are cleared here, so those found later come from the
    // steps.
    w.unit_homes.erase(id);
    w.dirty_settlements.clear();
    w.travellers_dirty = false;
    return id;
  });
  j.step();
  j.with([&](WorldState& w) {
    std::size_t moved = 0;
    for (const auto id : ids) moved += w.unit_jobs.at(id).phase == JobPhase::Collecting ? 1 : 0;
    EXPECT_EQ(moved, kMaxWakeupsPerStep);
    EXPECT_EQ(w.unit_jobs.at(traveller).phase, JobPhase::AtWork) << "the last ones wait for the next step";
    EXPECT_TRUE(w.dirty_settlements.contains(j.hall_id));
    EXPECT_FALSE(w.travellers_dirty);
    EXPECT_TRUE(w.overlays_dirty);
    return 0;
  });
  j.step();
  EXPECT_TRUE(j.with([&](WorldState& w) { return w.travellers_dirty; })) << "a unit without a home";
}

// Each unit a step changes once: its owner and a player watching them get the
// step's changes together, not a message per unit; past the direct fan-out the
// watcher gets them with the next sweep, once each.
TEST(JobsStep, AStepsChangesReachEachClientTogether) {
  struct Case {
    std::size_t units;
    std::size_t watcher_now;  // unit records the watcher gets from the step itself
  };
  // With 40 units the watcher gets every record from the step and nothing from the sweep. Beyond
  // kDirectFanOut the step sends the watcher none and the sweep delivers them all. The owner gets
  // one full message in both cases.
  for (const Case c : {Case{40, 40}, Case{kDirectFanOut + 100, 0}}) {
    Jobs j;
    testing::TestClient watcher;
    j.with([&](WorldState& w) {
      auto& v = watcher.join(w, PlayerId{2});
      v.focus = j.home;
      v.spectator = true;  // the sweep keeps every unit near the focus in its view
      return 0;
    });
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < c.units; ++i) ids.push_back(j.worker(UnitOrder::Chop{}, JobPhase::AtWork, j.home));
    (void)j.me.drain();
    j.step();
    const auto mine = j.me.drain_of<ServerMsg::Units>();
    ASSERT_EQ(mine.size(), 1u) << c.units << " units: one message, not one per unit";
    EXPECT_EQ(mine[0].records.size(), c.units);
    for (const auto& u : mine[0].records) EXPECT_EQ(u.activity, UnitActivity::Gathering) << "as it stands after the step";
    std::size_t watched = 0;
    const auto theirs = watcher.drain_of<ServerMsg::Units>();
    for (const auto& m : theirs) watched += m.records.size();
    EXPECT_LE(theirs.size(), 1u);
    EXPECT_EQ(watched, c.watcher_now) << c.units;
    j.with([&](WorldState& w) {
      // Updates are held while the step runs and let go at its end. An entry left here would keep
      // later changes of that thread from being sent.
      EXPECT_TRUE(w.held_unit_updates.empty()) << "every thread's hold released";
      send_visible_world(w);
      return 0;
    });
    // The count starts again, so a record already sent by the step would show up here as a
    // surplus.
    watched = 0;
    for (const auto& m : watcher.drain_of<ServerMsg::Units>()) watched += m.records.size();
    EXPECT_EQ(watched, c.units - c.watcher_now) << "the rest with the sweep";
  }
}

// Only the threads of a step are held: an update from any other thread goes at once.
TEST(JobsStep, AHoldKeepsOnlyItsOwnThreadsUpdates) {
  Jobs j;
  const auto id = j.villager(kMe, j.home, j.hall_id);
  (void)j.me.drain();
  j.with([&](WorldState& w) {
    // The hold belongs to the thread that calls this, here the test's own.
    hold_unit_updates(w);
    return 0;
  });
  // Joining the thread first makes sure its update has been sent before the inbox is read.
  std::thread([&] { j.with([&](WorldState& w) { send_unit_update_in_view(w, w.units.at(id)); return 0; }); }).join();
  EXPECT_EQ(j.me.drain_of<ServerMsg::Units>().size(), 1u);
  j.with([&](WorldState& w) {
    for (int k = 0; k < 3; ++k) send_unit_update_in_view(w, w.units.at(id));
    return 0;
  });
  EXPECT_TRUE(j.me.drain().empty());
  j.with([&](WorldState& w) {
    // Ending the hold hands back the units that changed, and their records are then built from the
    // present state. That is why three changes of one unit need only one record.
    send_units_as_they_stand(w, stop_holding_unit_updates(w));
    return 0;
  });
  const auto sent = j.me.drain_of<ServerMsg::Units>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].records.size(), 1u) << "three changes of one unit, sent once";
}

TEST(JobsStep, ThreadsFollowTheWakeUpsAndTheProcessors) {
  struct Case {
    std::size_t items;
    unsigned cpus;
    unsigned threads;
  };
  // The rows fit one thread for each full 64 wake-ups: 127 gives 1, 128 gives 2 and 200 gives 3.
  // The result is at least 1 and at most 8 or the number of processors. A processor count of 0,
  // which the standard library reports when it is unknown, gives 2.
  for (const Case c : {Case{0, 16, 1}, Case{127, 16, 1}, Case{128, 16, 2}, Case{200, 16, 3}, Case{8192, 4, 4}, Case{8192, 0, 2}, Case{8192, 64, 8}}) {
    EXPECT_EQ(jobs_step_threads(c.items, c.cpus), c.threads) << c.items << " on " << c.cpus;
  }
}

// The failing item runs on a helper while every other worker is held inside
// an item of its own, released once the failing worker has ended its share:
// an item handed out after the failure would be more than one per worker.
TEST(JobsStep, AWorkersFailureReachesTheCallerAfterEveryWorkerStopped) {
  constexpr unsigned kThreads = 8;
  std::vector<WakeEntry> items(1000);
  for (std::size_t i = 0; i < items.size(); ++i) items[i].unit = i;
  const auto caller = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::thread::id> failer;
  unsigned ran = 0, held = 0, begun = 0, ended = 0;
  bool failer_ended = false, hung = false;
  // The time limit turns a deadlock into a failed test. The wait gives up the mutex, so other
  // workers can enter their items meanwhile.
  auto wait = [&](std::unique_lock<std::mutex>& lock, auto done) {
    if (!changed.wait_for(lock, std::chrono::seconds(120), done)) hung = true;
  };
  try {
    for_each_wakeup(
        items, kThreads,
        [&](const WakeEntry&) {
          std::unique_lock lock(mutex);
          ++ran;
          // Such an item is still counted in ran, which makes the final check fail, but it returns
          // at once so that the run can finish.
          if (failer == std::this_thread::get_id()) return;  // an item after its own failure
          // The first worker other than the calling thread is chosen to fail, so the exception has
          // to cross from one thread to another.
          if (!failer && std::this_thread::get_id() != caller) {
            failer = std::this_thread::get_id();
            // Throwing waits until the other 7 workers are each inside an item. None of them can
            // then ask for a new one before the failure has happened.
            wait(lock, [&] { return held == kThreads - 1; });
            throw FatalError("invariante violata");
          }
          ++held;
          changed.notify_all();
          // Held until the failing worker has run its end hook. Only then can this worker ask for
          // another item, and by that time it must be refused.
          wait(lock, [&] { return failer_ended; });
        },
        {[&] {
           std::lock_guard lock(mutex);
           ++begun;
         },
         [&] {
           std::lock_guard lock(mutex);
           ++ended;
           // Set in the end hook, not before the throw, so the others are released only after the
           // failing worker has left its share of the work.
           if (failer == std::this_thread::get_id()) failer_ended = true;
           changed.notify_all();
         }});
    FAIL() << "the failure must come back";
  } catch (const FatalError& e) {
    // The exception arrives with its own type and text, not wrapped in another.
    EXPECT_STREQ(e.what(), "invariante violata");
  }
  EXPECT_FALSE(hung) << "hung: " << held << " of " << kThreads - 1 << " workers held, the failing one "
                     << (failer_ended ? "ended" : "still running");
  EXPECT_EQ(begun, kThreads);
  EXPECT_EQ(ended, begun) << "every thread ends its share, the failing one too";
  EXPECT_EQ(ran, kThreads) << "one item per worker: nothing handed out after the failure";
  // In order on a single thread.
  std::vector<std::uint64_t> order;
  // With one thread and no hooks the items run in the order given, and the call returns true.
  EXPECT_TRUE(for_each_wakeup(std::vector<WakeEntry>(items.begin(), items.begin() + 7), 1,
                              [&](const WakeEntry& e) { order.push_back(e.unit); }));
  EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace quarn::server
