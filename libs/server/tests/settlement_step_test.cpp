/*
 * Tests a settlement's daily step, in which the people eat from the hall and the outcome sets
 * morale, growth and famine losses. A dormant settlement changes its counters and a live one its
 * units, so both kinds are run. step_settlement performs the step at once, while
 * step_due_settlements picks the settlements whose next_day_at has come, and next_six_oclock gives
 * the time of a day's start. The last test runs steps while another thread replaces the balance
 * they read.
 */
#include "quarn/server/settlement_step.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <numbers>
#include <thread>

#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/server/unit_orders.hpp"
#include "sim_fixture.hpp"
#include "test_inbox.hpp"

namespace quarn::server {
namespace {

using protocol::BuildingKind;
using protocol::Resource;
using protocol::ServerMsg;
using protocol::UnitOrder;
using testing::beside;

const PlayerId kMe{1};

struct Day : testing::SimWorld {
  std::uint64_t hall_id = 0;
  explicit Day(bool live) {
    hall_id = hall(kMe, home);
    with([&](WorldState& w) {
      w.settlements.at(hall_id).live = live;
      // Due from the start, which matters where a test goes through step_due_settlements.
      w.settlements.at(hall_id).next_day_at = 0.0;
      return 0;
    });
  }
  Settlement& s(WorldState& w) { return w.settlements.at(hall_id); }
  // Replaces the hall's contents with the given food, runs one day and returns a copy of the
  // settlement as it then stands. It calls step_settlement directly, so two calls in a row are two
  // days without moving the clock.
  Settlement step(protocol::Stock food) {
    with([&](WorldState& w) {
      w.buildings.at(hall_id).contents = std::move(food);
      return 0;
    });
    step_settlement(world, *nav, hall_id);
    return with([&](WorldState& w) { return s(w); });
  }
};

TEST(SettlementStep, FoodDecidesMoraleGrowthAndFamine) {
  // The hall houses 5 villagers.
  struct Case {
    const char* label;
    std::uint32_t population;
    std::uint32_t famine_days;
    protocol::Stock food;
    std::uint32_t population_after;
    std::uint32_t famine_after;
    float morale;
  };
  const auto balance = protocol::balance::current_balance();
  const auto& f = balance->food;
  const float per_variety = f.morale_per_variety, penalty = f.starve_morale_penalty;
  // Four people are fed by 4 apples and hungry with 3, so a person eats one unit. For three people
  // 20 fish add to variety and 5 do not. Where famine_days starts at 2, the hungry day makes it 3,
  // which costs three penalties and one villager and then resets the count to 0. Ten foods give
  // nine bonuses over the first, capped at a morale of 2.
  const Case cases[] = {
      {"nobody: fed, grows", 0, 0, {}, 1, 0, 1.0f},
      {"food for exactly the demand", 4, 2, {{Resource::Apples, 4}}, 5, 0, 1.0f},
      {"two foods in variety", 3, 0, {{Resource::Apples, 20}, {Resource::Fish, 20}}, 4, 0, 1.0f + per_variety},
      {"one food in variety", 3, 0, {{Resource::Apples, 20}, {Resource::Fish, 5}}, 4, 0, 1.0f},
      {"housing full", 5, 0, {{Resource::Apples, 20}}, 5, 0, 1.0f},
      {"hungry", 4, 0, {{Resource::Apples, 3}}, 4, 1, 1.0f - penalty},
      {"the grace days run out", 4, 2, {}, 3, 0, 1.0f - 3 * penalty},
      {"a long famine stops at 0", 4, 100, {{Resource::Apples, 1}}, 3, 0, 0.0f},
      {"variety stops at 2", 1, 0,
       {{Resource::Apples, 20}, {Resource::Fish, 20}, {Resource::Grapes, 20}, {Resource::Cheese, 20},
        {Resource::Wheat, 20}, {Resource::Rice, 20}, {Resource::Maize, 20}, {Resource::Meat, 20},
        {Resource::Olives, 20}, {Resource::Vegetables, 20}},
       2, 0, std::min(2.0f, 1.0f + 9 * per_variety)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Day d(false);
    d.with([&](WorldState& w) {
      d.s(w).population = c.population;
      // Population and counters start out equal, because births and deaths must show in both.
      d.s(w).idle_count = c.population;
      d.s(w).famine_days = c.famine_days;
      return 0;
    });
    const Settlement after = d.step(c.food);
    EXPECT_EQ(after.population, c.population_after);
    EXPECT_EQ(after.idle_count, c.population_after) << "a dormant settlement counts its people as idle";
    EXPECT_EQ(after.famine_days, c.famine_after);
    EXPECT_FLOAT_EQ(after.morale, c.morale);
    EXPECT_EQ(after.housing, protocol::balance::building_housing(BuildingKind::TownHall));
  }
}

TEST(SettlementStep, ALiveSettlementIsItsVillagers) {
  Day d(true);
  testing::TestClient me;
  d.with([&](WorldState& w) {
    me.join(w, kMe).focus = d.home;
    return 0;
  });
  std::vector<std::uint64_t> villagers;
  for (int i = 0; i < 4; ++i) villagers.push_back(d.villager(kMe, beside(d.home, i, 3.0), d.hall_id));
  d.with([&](WorldState& w) {
    // Every villager at work, a stale count, and the last famine day.
    for (const auto id : villagers) EXPECT_TRUE(order_unit(w, id, kMe, UnitOrder::Chop{}, 0.0));
    // 9 does not match the four units. The step has to count them afresh, since working from 9
    // would leave 8 after the famine.
    d.s(w).population = 9;
    // One hungry day short of the limit, so the next step without food takes a villager.
    d.s(w).famine_days = protocol::balance::current_balance()->food.starve_grace_days - 1;
    return 0;
  });
  const Settlement hungry = d.step({});
  EXPECT_EQ(hungry.population, 3u) << "the famine takes one of the four who are there, at work or not";
  d.with([&](WorldState& w) {
    EXPECT_EQ(w.units.size(), 3u);
    // The dead villager must go from the three maps together, or a home or job would be left for a
    // unit that no longer exists.
    EXPECT_EQ(w.unit_homes.size(), 3u);
    EXPECT_EQ(w.unit_jobs.size(), 3u);
    return 0;
  });
  EXPECT_EQ(me.drain_of<ServerMsg::UnitsGone>().size(), 1u);
  const Settlement fed = d.step({{Resource::Apples, 50}});
  EXPECT_EQ(fed.population, 4u) << "born beside the hall";
  d.with([&](WorldState& w) {
    EXPECT_EQ(w.units.size(), 4u);
    for (const auto& [id, u] : w.units) EXPECT_LT(surface_distance(u.route.points.front(), d.home), 3.0);
    return 0;
  });
}

TEST(SettlementStep, TheNextDayIsTheNextLocalSixOClock) {
  const Vec3d east(1.0, 0.0, 0.0);  // longitude 90 degrees: local time runs 21600 s ahead
  // At this longitude six o'clock falls on the multiples of 86400. At 0 it is six sharp and the
  // answer is 86400, as it is for 1000 and 43200; the start of day 5 gives the start of day 6.
  for (const double now : {0.0, 1000.0, 43200.0, 86400.0 * 5}) {
    const double next = next_six_oclock(east, now);
    EXPECT_GT(next, now);
    EXPECT_LE(next, now + 86400.0);
    EXPECT_NEAR(std::fmod(next + 21600.0, 86400.0), 21600.0, 1e-6) << now;
  }
  EXPECT_EQ(next_six_oclock(Vec3d(0, 0, 1), 21600.0), 21600.0 + 86400.0) << "exactly six: a full day later";
}

TEST(SettlementStep, ASettlementWithoutItsHallWaitsForItsNextDay) {
  Day d(false);
  d.with([&](WorldState& w) {
    // The settlement's record stays while its building goes, so there is no hall to eat from and
    // the population must be left as it is.
    w.buildings.erase(d.hall_id);
    d.s(w).population = 3;
    return 0;
  });
  step_due_settlements(d.world, *d.nav);
  d.with([&](WorldState& w) {
    EXPECT_GT(d.s(w).next_day_at, w.game_time) << "not stepped again on every tick";
    EXPECT_EQ(d.s(w).population, 3u);
    return 0;
  });
}

// Balances published while steps run (an operator's /balance, an event that
// expires): a step reads the values it started with to its end. Under the
// sanitizers a step that kept a reference into a balance freed meanwhile is
// a use after free.
TEST(SettlementStep, BalancesPublishedMeanwhileLeaveARunningStepWhole) {
  Day d(false);
  const auto saved = protocol::balance::balance_snapshot();
  std::atomic<bool> done{false};
  std::thread publisher([&] {
    auto b = saved;
    for (std::uint32_t k = 0; !done.load(); ++k) {
      // Flips between the saved value and one more, so that successive balances differ.
      b.food.starve_grace_days = saved.food.starve_grace_days + k % 2;
      (void)protocol::balance::install_balance(b);
    }
  });
  // Ten apples cover the 5 people the hall can house, so neither grace value can lead to a famine
  // and famine_days must end at 0.
  for (int k = 0; k < 300; ++k) d.step({{Resource::Apples, 10}});
  // The publisher has to be stopped and joined before the saved balance goes back, or its last one
  // could replace it.
  done = true;
  publisher.join();
  ASSERT_TRUE(protocol::balance::install_balance(saved).ok());
  EXPECT_EQ(d.with([&](WorldState& w) { return d.s(w).famine_days; }), 0u);
}

}  // namespace
}  // namespace quarn::server
