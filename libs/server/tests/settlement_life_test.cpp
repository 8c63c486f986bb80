/*
 * Tests the passage between a live settlement, whose villagers are units in the world, and a
 * dormant one, which holds them as counters. Waking turns counters into units in batches, and
 * collapsing folds units back, with the goods they carry. update_live_settlements chooses between
 * the two from what clients see and from the live_until mark. Both directions must keep the number
 * of people, mark the settlement for saving and tell the watching client, so the tests read the
 * world state and a client's inbox side by side.
 */
#include "quarn/server/settlement_life.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/server/unit_orders.hpp"
#include "sim_fixture.hpp"
#include "test_inbox.hpp"

namespace quarn::server {
namespace {

using protocol::BuildingKind;
using protocol::Resource;
using protocol::ServerMsg;
using protocol::UnitKind;
using protocol::UnitOrder;
using testing::beside;

const PlayerId kMe{1};
constexpr auto kWood = static_cast<std::uint8_t>(Resource::Wood);

// A world with one hall and one client looking at it, so that unit messages about the settlement
// land in an inbox the test can read.
struct Town : testing::SimWorld {
  testing::TestClient me;
  std::uint64_t hall_id = 0;
  Town() {
    hall_id = hall(kMe, home);
    with([&](WorldState& w) {
      me.join(w, kMe).focus = home;
      return 0;
    });
  }
  Settlement& s(WorldState& w) { return w.settlements.at(hall_id); }
  // Puts the settlement to sleep by hand, without collapse_settlement, and lets the caller fill
  // the counters. The dirty set is emptied so that a later entry in it must come from the call
  // under test.
  void dormant(const std::function<void(Settlement&)>& counters) {
    with([&](WorldState& w) {
      s(w).live = false;
      counters(s(w));
      w.dirty_settlements.clear();
      return 0;
    });
  }
  std::vector<protocol::UnitRecord> woken() {
    std::vector<protocol::UnitRecord> out;
    for (auto& m : me.drain_of<ServerMsg::Units>()) out.insert(out.end(), m.records.begin(), m.records.end());
    // Sorted by id, so that a test can compare the tasks by position.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return out;
  }
};

TEST(SettlementWakeUp, CountersComeBackAsVillagersWithTheirOrders) {
  Town t;
  const std::uint64_t field = t.building(kMe, BuildingKind::CerealField, beside(t.home, 1.0, 30.0));
  t.with([&](WorldState& w) {
    w.veins[9] = core::Vein{9, beside(t.home, 2.0, 30.0), 100, 2, core::VeinKind::Stone};
    return 0;
  });
  t.dormant([&](Settlement& s) {
    s.vein_workers = {{9, 2}};
    s.building_workers = {{field, 3}};
    // The two stone gatherers are the two miners of vein 9 again, not further people: 2 + 3 + 1 +
    // 1 + 2 makes the 9 expected below.
    s.resource_workers = {{kWood, 1}, {static_cast<std::uint8_t>(Resource::Stone), 2}};
    s.builder_count = 1;
    s.idle_count = 2;
  });
  EXPECT_EQ(wake_settlement(t.world, *t.nav, t.hall_id), 9u);
  const auto units = t.woken();
  ASSERT_EQ(units.size(), 9u);
  std::vector<std::optional<UnitOrder>> tasks;
  for (const auto& u : units) tasks.push_back(u.task);
  // A builder comes back without an order, like the idle, hence three empty tasks for 1 + 2
  // people. The field's workers are numbered 0, 1 and 2 in turn.
  const std::vector<std::optional<UnitOrder>> expected = {
      UnitOrder::Mine{9},          UnitOrder::Mine{9}, UnitOrder::Work{field, 0}, UnitOrder::Work{field, 1},
      UnitOrder::Work{field, 2},   UnitOrder::Chop{},  std::nullopt,              std::nullopt,
      std::nullopt};
  EXPECT_EQ(tasks, expected);
  t.with([&](WorldState& w) {
    const Settlement& s = t.s(w);
    EXPECT_TRUE(s.live);
    // Counters left behind would count the same people twice, once as units and once as tallies.
    EXPECT_TRUE(s.vein_workers.empty() && s.building_workers.empty() && s.resource_workers.empty());
    EXPECT_EQ(s.builder_count + s.idle_count, 0u);
    for (const auto& u : units) {
      EXPECT_EQ(w.unit_homes.at(u.id), t.hall_id);
      EXPECT_LT(surface_distance(u.route.points.front(), t.home), 10.0) << "beside the hall";
    }
    EXPECT_TRUE(w.dirty_settlements.contains(t.hall_id)) << "the villagers left the tallies: saved";
    return 0;
  });
}

TEST(SettlementWakeUp, LargeSettlementsWakeInBatchesOf64) {
  struct Case {
    std::uint32_t idle;
    std::vector<std::uint64_t> calls;
  };
  // The case of 64 shows that a full batch which empties the counters finishes the wake-up in the
  // same call. The case of 0 shows that an empty settlement still takes one call to become live.
  for (const Case& c : {Case{150, {64, 64, 22}}, Case{64, {64}}, Case{65, {64, 1}}, Case{0, {0}}}) {
    SCOPED_TRACE(c.idle);
    Town t;
    t.dormant([&](Settlement& s) { s.idle_count = c.idle; });
    testing::LogCapture log("quarn_server::settlement", true);
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      // The settlement stays dormant until its last batch is out, which is what lets the next call
      // carry on with the rest.
      EXPECT_FALSE(t.with([&](WorldState& w) { return t.s(w).live; }));
      EXPECT_EQ(wake_settlement(t.world, *t.nav, t.hall_id), c.calls[i]) << "call " << i + 1;
    }
    EXPECT_TRUE(t.with([&](WorldState& w) { return t.s(w).live; }));
    EXPECT_EQ(wake_settlement(t.world, *t.nav, t.hall_id), 0u) << "already live";
    EXPECT_EQ(log.count({"popolani materializzati"}), c.idle == 0 ? 0u : c.calls.size());
  }
}

TEST(SettlementDormancy, VillagersFoldIntoCountersAndLeaveTheWorld) {
  Town t;
  // The hall has room for 20, less than the 50 wood the chopper will carry.
  testing::BalanceChange small_hall([](auto& b) { b.storage.town_hall_per_level = {20}; });
  const std::uint64_t field = t.building(kMe, BuildingKind::CerealField, beside(t.home, 1.0, 30.0));
  t.with([&](WorldState& w) {
    w.veins[3] = core::Vein{3, beside(t.home, 2.0, 30.0), 100, 2, core::VeinKind::Iron};
    return 0;
  });
  const auto chopper = t.villager(kMe, t.home, t.hall_id);
  const auto a = t.villager(kMe, t.home, t.hall_id), b = t.villager(kMe, t.home, t.hall_id);
  const auto miner = t.villager(kMe, t.home, t.hall_id), lost_miner = t.villager(kMe, t.home, t.hall_id);
  const auto soldier = t.with([&](WorldState& w) {
    const auto id = spawn_unit(w, kMe, UnitKind::Soldier, protocol::single_point_path(t.home)).id;
    // The soldier has the same home entry as the villagers, so the kind of unit, not the home,
    // must decide who is folded in.
    w.unit_homes[id] = t.hall_id;
    EXPECT_TRUE(order_unit(w, chopper, kMe, UnitOrder::Chop{}, 0.0));
    // Both villagers ask for number 0 at the field. The tally goes by building alone, so they
    // count as 2 there.
    EXPECT_TRUE(order_unit(w, a, kMe, UnitOrder::Work{field, 0}, 0.0));
    EXPECT_TRUE(order_unit(w, b, kMe, UnitOrder::Work{field, 0}, 0.0));
    EXPECT_TRUE(order_unit(w, miner, kMe, UnitOrder::Mine{3}, 0.0));
    // There is no vein 44, yet the order is accepted, so a collapse can meet a miner whose ore
    // cannot be looked up.
    EXPECT_TRUE(order_unit(w, lost_miner, kMe, UnitOrder::Mine{44}, 0.0));
    w.units.at(chopper).carried = {{Resource::Wood, 50}};
    // A claim stands in two places, on the job and in the claims map. A collapse that dropped the
    // job alone would leave 1234 taken by a unit that is gone.
    w.unit_jobs.at(chopper).claim = 1234;
    w.claims[1234] = chopper;
    w.game_time = 777.0;
    w.dirty_settlements.clear();
    return id;
  });
  // Empties the inbox, so that the messages read below come from the collapse alone.
  t.me.drain();
  EXPECT_EQ(collapse_settlement(t.world, t.hall_id), 5u);
  t.with([&](WorldState& w) {
    const Settlement& s = t.s(w);
    EXPECT_FALSE(s.live);
    EXPECT_EQ(s.population, 5u);
    EXPECT_EQ(s.resource_workers.at(kWood), 1u);
    EXPECT_EQ(s.resource_workers.at(static_cast<std::uint8_t>(Resource::IronOre)), 1u) << "the ore of a known vein";
    EXPECT_EQ(s.resource_workers.size(), 2u);
    EXPECT_EQ(s.building_workers.at(field), 2u);
    EXPECT_EQ(s.vein_workers.at(3), 1u);
    EXPECT_EQ(s.vein_workers.at(44), 1u) << "a vein that is gone counts as a miner only";
    // This mark is where settlement_production starts counting when it books the dormant
    // settlement's work.
    EXPECT_EQ(s.collapsed_at, 777.0);
    EXPECT_EQ(w.buildings.at(t.hall_id).contents, (protocol::Stock{{Resource::Wood, 20}})) << "what fits of 50";
    EXPECT_EQ(w.units.size(), 1u);
    EXPECT_TRUE(w.units.contains(soldier));
    EXPECT_EQ(w.unit_homes.size(), 1u);
    EXPECT_TRUE(w.unit_jobs.empty());
    EXPECT_TRUE(w.claims.empty());
    EXPECT_TRUE(w.dirty_settlements.contains(t.hall_id));
    return 0;
  });
  const auto gone = t.me.drain_of<ServerMsg::UnitsGone>();
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].ids.size(), 5u);
  EXPECT_EQ(collapse_settlement(t.world, t.hall_id), 0u) << "already dormant";
  EXPECT_TRUE(t.me.drain().empty());
}

TEST(SettlementDormancy, ThousandsOfVillagersLeaveInBatchesOf1500) {
  Town t;
  t.with([&](WorldState& w) {
    // The villagers go straight into the world with their home entry set by hand. Having no
    // orders, they all fold into idle_count.
    for (int i = 0; i < 4000; ++i) {
      w.unit_homes[spawn_unit(w, kMe, UnitKind::Villager, protocol::single_point_path(t.home)).id] = t.hall_id;
    }
    return 0;
  });
  EXPECT_EQ(collapse_settlement(t.world, t.hall_id), 4000u);
  std::vector<std::size_t> sizes;
  for (const auto& m : t.me.drain_of<ServerMsg::UnitsGone>()) sizes.push_back(m.ids.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1500, 1500, 1000}));
  EXPECT_EQ(t.with([&](WorldState& w) { return t.s(w).idle_count; }), 4000u);
}

TEST(LiveSettlements, WhatAClientSeesStaysLiveAndTheRestGoesDormant) {
  struct Case {
    const char* label;
    double distance;     // from the client's viewpoint
    double disc_radius;  // its one vision disc, at the viewpoint
    double speed;
    bool live;
  };
  const double hysteresis = protocol::balance::current_balance()->world.live_hysteresis_real_secs;
  // A settlement's zone reaches 140 from its hall. At 439 the gap to the disc's edge is 439 - 300
  // = 139, so the two overlap; at 441 they miss each other by 1. The case at 2601 has a disc of
  // 5000, which leaves the view distance as the reason it stays dormant.
  const Case cases[] = {
      {"inside the disc", 100.0, 300.0, 60.0, true},
      {"zone reaching 139 into the disc", 439.0, 300.0, 60.0, true},
      {"141 outside the disc", 441.0, 300.0, 60.0, false},
      {"beyond 2600 of the viewpoint", 2601.0, 5000.0, 60.0, false},
      {"a stopped clock", 100.0, 300.0, 0.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Town t;
    const Vec3d eye = beside(t.home, 0.0, c.distance);
    t.with([&](WorldState& w) {
      auto& client = w.clients.at(kMe);
      client.focus = eye;
      // A disc is stored as the direction of its centre and the cosine of its angle, which is the
      // radius along the ground divided by the planet's.
      client.zones = {Zone{unit(eye), std::cos(c.disc_radius / kPlanet)}};
      w.clock_rate = c.speed;
      // Starts dormant, so a live settlement afterwards was woken by this update.
      t.s(w).live = false;
      return 0;
    });
    update_live_settlements(t.world, *t.nav);
    t.with([&](WorldState& w) {
      EXPECT_EQ(t.s(w).live, c.live);
      if (c.live) {
        // The hysteresis is in real seconds, and the clock rate turns it into game seconds. For a
        // stopped clock a floor of 1e-6 stands in for the rate.
        EXPECT_DOUBLE_EQ(t.s(w).live_until, w.game_time + hysteresis * std::max(c.speed, 1e-6));
      }
      return 0;
    });
  }
}

TEST(LiveSettlements, NoVisionKeepsNothingLiveAndDormancyComesFirst) {
  Town t;
  const std::uint64_t other = t.hall(kMe, beside(t.home, 0.0, 500.0));
  const auto v = t.villager(kMe, t.home, t.hall_id);
  t.with([&](WorldState& w) {
    w.clients.at(kMe).zones.clear();  // no vision
    t.s(w).live = true;
    t.s(w).live_until = w.game_time;  // expired
    w.settlements.at(other).live = false;
    // Still within its live_until, so it is woken although no client has vision of it.
    w.settlements.at(other).live_until = w.game_time + 10.0;  // seen a moment ago
    // One villager to bring back, so that the wake-up sends a Units message to look for.
    w.settlements.at(other).idle_count = 1;
    return 0;
  });
  t.me.drain();
  update_live_settlements(t.world, *t.nav);
  t.with([&](WorldState& w) {
    EXPECT_FALSE(t.s(w).live);
    EXPECT_FALSE(w.units.contains(v));
    EXPECT_TRUE(w.settlements.at(other).live);
    return 0;
  });
  const auto msgs = t.me.drain();
  const auto gone = std::find_if(msgs.begin(), msgs.end(), [](const auto& m) { return std::holds_alternative<ServerMsg::UnitsGone>(m.value); });
  const auto woken = std::find_if(msgs.begin(), msgs.end(), [](const auto& m) { return std::holds_alternative<ServerMsg::Units>(m.value); });
  // Without these checks a missing Units message would be the end iterator, and the order test
  // below would pass against it.
  ASSERT_NE(gone, msgs.end());
  ASSERT_NE(woken, msgs.end());
  EXPECT_LT(gone, woken) << "dormancy before any wake-up";
}

}  // namespace
}  // namespace quarn::server
