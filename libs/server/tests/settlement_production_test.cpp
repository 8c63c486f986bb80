/*
 * Tests how a settlement's work is booked in one go: settlement_production takes the time since
 * collapsed_at, turns the worker counters into goods and moves the mark up to the current game
 * time. The goods are bounded by what the world has, such as standing trees, what is left in a
 * vein, inputs and room in the hall, and the constrained flag reports that such a bound cut them
 * short. The tests set the mark back by hand instead of running the clock.
 */
#include "quarn/server/settlement_production.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "planet_world.hpp"
#include "quarn/server/felled_trees.hpp"
#include "quarn/server/settlements.hpp"
#include "sim_fixture.hpp"
#include "test_inbox.hpp"

namespace quarn::server {
namespace {

using protocol::BuildingKind;
using protocol::Resource;
using testing::beside;

const PlayerId kMe{1};
constexpr auto kWood = static_cast<std::uint8_t>(Resource::Wood);

// Production with full daylight all day, so amounts are rate x time.
testing::BalanceChange always_day(std::function<void(protocol::balance::Balance&)> more = {}) {
  return testing::BalanceChange([&](auto& b) {
    b.world.night_production_factor = 1.0;
    b.storage.town_hall_per_level = {100};
    // Runs after the defaults, so that a test can replace them, as the pier test does with a room
    // of 15.
    if (more) more(b);
  });
}

TEST(SettlementProduction, DaylightIsSampledAtMost64TimesOverTheInterval) {
  const Vec3d c = unit(Vec3d(0.3, 0.5, 1.0));
  // An interval of 2e-9 around t makes the average the daylight at that one moment.
  auto at = [&](double t) { return daylight_factor(c, t - 1e-9, t + 1e-9, 0.3); };
  EXPECT_EQ(daylight_factor(c, 1000.0, 2800.0, 0.3), at(1900.0)) << "under an hour: one sample at the middle";
  double sum = 0.0;
  // Rebuilds the average by hand: 360000 s in 64 parts of 5625 s, sampled at their middles, the
  // first at 5000 + 2812.5.
  for (int i = 0; i < 64; ++i) sum += at(5000.0 + (i + 0.5) * 360000.0 / 64);
  EXPECT_NEAR(daylight_factor(c, 5000.0, 365000.0, 0.3), sum / 64, 1e-9) << "100 hours: 64 samples";
  const Vec3d z(0.0, 0.0, 1.0);
  // At this point local time equals game time, so this interval follows midnight and the one below
  // follows noon.
  EXPECT_DOUBLE_EQ(daylight_factor(z, 0.0, 3600.0, 0.3), 0.3) << "the sun far below the horizon";
  EXPECT_DOUBLE_EQ(daylight_factor(z, 43200.0, 46800.0, 0.3), 1.0);
  EXPECT_EQ(daylight_factor(c, 0.0, 1e7, 1.0), 1.0) << "a night factor of 1 leaves full daylight";
}

// A settlement on the synthetic planet among its trees, with `standing`
// trees left near the hall (the others felled for good).
struct Woods : testing::PlanetWorld {
  std::uint64_t hall = 0;
  std::vector<std::uint64_t> trees;
  explicit Woods(std::size_t standing) {
    const auto around = trees_around(*nav, lm.spawn, ServerConfig{}.world_seed, 140.0);
    WorldGuard w(*world);
    NewBuilding b;
    b.owner = kMe;
    b.kind = BuildingKind::TownHall;
    b.position = lm.spawn;
    b.complete = true;
    hall = insert_building(*w, std::move(b)).id;
    found_settlement(*w, hall);
    // The first trees of the list stay up and are remembered by id, so that a test can raise or
    // claim them later.
    for (std::size_t i = 0; i < around.size(); ++i) {
      if (i < standing) {
        trees.push_back(around[i].first);
      } else {
        w->felled_trees[around[i].first] = std::numeric_limits<double>::infinity();
      }
    }
    w->settlements.at(hall).resource_workers[kWood] = 1;
  }
  // `wanted` wood due over the last 800 game seconds.
  ProductionReport book(double wanted) {
    {
      // The guard ends with this block, before settlement_production is handed the world itself.
      WorldGuard w(*world);
      auto& s = w->settlements.at(hall);
      // With one gatherer in full daylight, 25 wanted is a rate of 0.03125, and 800 seconds of it
      // bring the 25 back.
      s.delivery_rates[kWood] = wanted / 800.0;
      s.collapsed_at = w->game_time - 800.0;
    }
    return settlement_production(world, *nav, hall);
  }
};

TEST(SettlementProduction, WoodComesFromStandingTreesWithinTheRoom) {
  auto day = always_day([](auto& b) { b.work.wood_per_tree = 10; });
  struct Case {
    double wanted;
    std::uint32_t held;
    std::uint32_t taken;
    std::size_t felled;
    bool constrained;
  };
  Woods wood(3);
  ASSERT_EQ(wood.trees.size(), 3u) << "the planet grows trees near its spawn";
  // At 10 wood a tree, 25 fells three trees and the surplus of the third is not stored. 40 gets
  // the 30 that three trees hold. With 100 apples the hall is full, so nothing is taken and no
  // tree may fall for it.
  for (const Case c : {Case{25, 0, 25, 3, false}, Case{40, 0, 30, 3, true}, Case{40, 100, 0, 0, true}}) {
    SCOPED_TRACE(c.wanted);
    {
      WorldGuard w(*wood.world);
      // The cases share one world, so the trees felled by the case before are stood up again.
      for (const std::uint64_t t : wood.trees) w->felled_trees.erase(t);
      w->buildings.at(wood.hall).contents = {{Resource::Apples, c.held}};
    }
    const auto report = wood.book(c.wanted);
    EXPECT_EQ(report.constrained, c.constrained);
    EXPECT_EQ(report.felled.size(), c.felled);
    WorldGuard w(*wood.world);
    std::uint32_t wood_held = 0;
    for (const auto& e : w->buildings.at(wood.hall).contents) wood_held += e.resource == Resource::Wood ? e.amount : 0;
    EXPECT_EQ(wood_held, c.taken);
    // The stamp is the current game time, unlike the infinity that the fixture gives to trees
    // felled for good.
    for (const std::uint64_t t : report.felled) EXPECT_EQ(w->felled_trees.at(t), w->game_time);
    EXPECT_EQ(w->settlements.at(wood.hall).collapsed_at, w->game_time) << "booked up to now in every case";
  }
}

TEST(SettlementProduction, ATreeAVillagerWorksOnIsNotFelledByTheTallies) {
  auto day = always_day([](auto& b) { b.work.wood_per_tree = 10; });
  Woods wood(3);
  // 30 wood needs three trees. With one claimed by unit 77 two are left, and the booking comes up
  // short.
  WorldGuard(*wood.world)->claims[wood.trees[0]] = 77;
  const auto report = wood.book(30);
  EXPECT_EQ(report.felled.size(), 2u);
  EXPECT_TRUE(report.constrained);
  EXPECT_EQ(std::count(report.felled.begin(), report.felled.end(), wood.trees[0]), 0);
}

TEST(SettlementProduction, VeinsYieldUntilTheyRunOut) {
  auto day = always_day();
  testing::SimWorld sw;
  const std::uint64_t hall = sw.hall(kMe, sw.home);
  sw.with([&](WorldState& w) {
    w.veins[5] = core::Vein{5, beside(sw.home, 1.0, 50.0), 100, 2, core::VeinKind::Stone};
    w.vein_remaining[5] = 7;
    auto& s = w.settlements.at(hall);
    s.live = false;
    // The vein tally is enough by itself: no stone entry stands in resource_workers.
    s.vein_workers[5] = 1;
    // 20 stone fall due over the 800 seconds, against the 7 left in the vein.
    s.delivery_rates[static_cast<std::uint8_t>(Resource::Stone)] = 20.0 / 800.0;
    s.collapsed_at = w.game_time - 800.0;
    return 0;
  });
  const auto report = settlement_production(sw.world, *sw.nav, hall);
  EXPECT_EQ(report.produced, (protocol::Stock{{Resource::Stone, 7}}));
  EXPECT_TRUE(report.constrained) << "the vein ran out";
  // A spent vein keeps its entry at 0.
  EXPECT_EQ(sw.with([](WorldState& w) { return w.vein_remaining.at(5); }), 0u);
}

TEST(SettlementProduction, ProducersWithInputsRunWholeCycles) {
  auto day = always_day([](auto& b) {
    auto& pier = b.buildings[BuildingKind::FishingPier];
    // One cycle takes 2 wood and gives 3 + 1 = 4 goods.
    pier.outputs = {{Resource::Fish, 3}, {Resource::FishOil, 1}};
    pier.inputs = {{Resource::Wood, 2}};
    b.storage.town_hall_per_level = {15};
  });
  for (const std::uint32_t wood : {10u, 0u}) {
    SCOPED_TRACE(wood);
    testing::SimWorld sw;
    const std::uint64_t hall = sw.hall(kMe, sw.home);
    const std::uint64_t pier = sw.building(kMe, BuildingKind::FishingPier, beside(sw.home, 1.0, 30.0));
    sw.with([&](WorldState& w) {
      w.buildings.at(hall).contents = {{Resource::Wood, wood}};
      auto& s = w.settlements.at(hall);
      s.live = false;
      s.building_workers[pier] = 3;
      // A span so long that room or inputs, not time, set the number of cycles.
      s.collapsed_at = w.game_time - 1e6;
      return 0;
    });
    const auto report = settlement_production(sw.world, *sw.nav, hall);
    if (wood == 0) {
      EXPECT_TRUE(report.produced.empty());
      EXPECT_TRUE(report.constrained) << "no inputs";
      continue;
    }
    // 5 units of room: two cycles of 4, their inputs taken, 3 over the room.
    EXPECT_EQ(report.produced, (protocol::Stock{{Resource::Fish, 6}, {Resource::FishOil, 2}}));
    // 10 wood less the 4 for two cycles leaves 6, and with 8 goods the hall ends at 14 of 15. The
    // room of 5 is measured before the inputs leave, and the second cycle runs whole rather than
    // being cut to fit.
    EXPECT_EQ(sw.with([&](WorldState& w) { return w.buildings.at(hall).contents; }),
              (protocol::Stock{{Resource::Wood, 6}, {Resource::Fish, 6}, {Resource::FishOil, 2}}));
  }
}

TEST(SettlementProduction, ABookingOfNothingOnlyMovesTheMark) {
  testing::SimWorld sw;
  testing::TestClient me;
  const std::uint64_t hall = sw.hall(kMe, sw.home);
  const double before = sw.with([&](WorldState& w) {
    me.join(w, kMe).focus = sw.home;
    w.dirty_settlements.clear();
    // 500 seconds have passed, but the settlement has no workers counted, so there is nothing to
    // book.
    w.settlements.at(hall).collapsed_at = w.game_time - 500.0;
    return w.game_time;
  });
  EXPECT_TRUE(settlement_production(sw.world, *sw.nav, hall).produced.empty());
  sw.with([&](WorldState& w) {
    EXPECT_EQ(w.settlements.at(hall).collapsed_at, before);
    // The mark moves, yet a booking without goods must cause neither a save nor a message to the
    // client watching the hall.
    EXPECT_TRUE(w.dirty_settlements.empty());
    EXPECT_FALSE(w.overlays_dirty);
    // A mark ahead of the clock gives a negative span, and the booking must not pull it back to
    // the present.
    w.settlements.at(hall).collapsed_at = before + 10.0;
    return 0;
  });
  EXPECT_TRUE(me.drain().empty());
  settlement_production(sw.world, *sw.nav, hall);
  EXPECT_EQ(sw.with([&](WorldState& w) { return w.settlements.at(hall).collapsed_at; }), before + 10.0)
      << "no time elapsed: nothing changes";
}

}  // namespace
}  // namespace quarn::server
