/*
 * Checks the arithmetic on a settlement's worker counters and delivery rates, mostly on a bare
 * Settlement with no world behind it. Deliveries feed smoothed rates, and a rate times workers and
 * morale gives the expected output. Workers are tallied by vein, building, resource, builders and
 * idle. An ore miner can stand in two of those tallies at once, so taking a person out has to keep
 * the two in step.
 */
#include "quarn/server/settlement_counters.hpp"

#include <gtest/gtest.h>

#include "quarn/protocol/balance/state.hpp"
#include "sim_fixture.hpp"

namespace quarn::server {
namespace {

using protocol::Resource;
using protocol::UnitOrder;

constexpr auto kWood = static_cast<std::uint8_t>(Resource::Wood);
constexpr auto kStone = static_cast<std::uint8_t>(Resource::Stone);

TEST(SettlementCounters, DeliveryRatesStartAtTheFirstSampleThenSmooth) {
  Settlement s;
  record_delivery_rate(s, Resource::Wood, 0, 10.0);
  record_delivery_rate(s, Resource::Wood, 10, 0.0);
  EXPECT_TRUE(s.delivery_rates.empty()) << "nothing delivered, or no time elapsed";
  record_delivery_rate(s, Resource::Wood, 20, 100.0);
  EXPECT_DOUBLE_EQ(s.delivery_rates.at(kWood), 0.2);
  // 40 in 100 is a rate of 0.4, and the average moves a quarter of the way towards it: 0.2 + 0.25
  // * (0.4 - 0.2) = 0.25.
  record_delivery_rate(s, Resource::Wood, 40, 100.0);
  EXPECT_DOUBLE_EQ(s.delivery_rates.at(kWood), 0.25) << "a second delivery at twice the rate: 1.25 times the first";
}

TEST(SettlementCounters, ExpectedOutputScalesWithClampedMorale) {
  const double bootstrap = protocol::balance::current_balance()->world.bootstrap_rate_per_worker;
  struct Case {
    float morale;
    double factor;
  };
  // Morale is held to 0..2, so 3 counts as 2 and -1 as 0. NAN must come out as 0 too, or it would
  // spread into the rates.
  for (const Case c : {Case{1.0f, 1.0}, Case{3.0f, 2.0}, Case{-1.0f, 0.0}, Case{NAN, 0.0}}) {
    Settlement s;
    s.morale = c.morale;
    s.resource_workers[kWood] = 4;
    EXPECT_DOUBLE_EQ(expected_output_rate(s, Resource::Wood), c.factor * 4 * bootstrap) << c.morale;
    // A measured rate replaces the bootstrap rate: at morale 3 the four workers now give 2 * 4 *
    // 0.5 = 4.
    s.delivery_rates[kWood] = 0.5;
    EXPECT_DOUBLE_EQ(expected_output_rate(s, Resource::Wood), c.factor * 4 * 0.5) << c.morale;
    EXPECT_EQ(expected_output_rate(s, Resource::Clay), 0.0) << "nobody counted for clay";
  }
}

TEST(SettlementCounters, ReleasingAnAssignmentTakesOneFromItsTally) {
  Settlement s;
  s.vein_workers = {{9, 1}, {10, 3}};
  s.building_workers = {{4, 2}};
  s.resource_workers = {{kWood, 3}, {kStone, 1}};
  s.builder_count = 1;
  s.idle_count = 2;
  // The result counts map entries, not workers: wood goes from 3 to 2, both resources keep their
  // entry, hence 2.
  EXPECT_EQ(release_worker_assignment(s, UnitOrder::Chop{}, std::nullopt), 2u);
  EXPECT_EQ(s.resource_workers.at(kWood), 2u);
  EXPECT_EQ(release_worker_assignment(s, UnitOrder::Mine{9}, Resource::Stone), 1u)
      << "the vein's entry and the stone gatherers' go";
  EXPECT_FALSE(s.vein_workers.contains(9));
  EXPECT_FALSE(s.resource_workers.contains(kStone));
  EXPECT_EQ(release_worker_assignment(s, UnitOrder::Mine{10}, std::nullopt), 1u) << "entries left among the veins";
  EXPECT_EQ(s.vein_workers.at(10), 2u);
  EXPECT_EQ(release_worker_assignment(s, UnitOrder::Work{4, 0}, std::nullopt), 1u);
  EXPECT_EQ(release_worker_assignment(s, UnitOrder::Work{77, 0}, std::nullopt), 1u) << "an absent entry stays absent";
  // For builders and idle the result is the people left: 1 - 1 = 0, with the two idle untouched.
  EXPECT_EQ(release_worker_assignment(s, std::nullopt, std::nullopt), 0u) << "builders go before the idle";
  EXPECT_EQ(s.idle_count, 2u);
  EXPECT_EQ(release_worker_assignment(s, std::nullopt, std::nullopt), 1u);
  EXPECT_EQ(release_worker_assignment(s, UnitOrder::Build{5}, std::nullopt), 0u);
  EXPECT_EQ(release_worker_assignment(s, std::nullopt, std::nullopt), 0u);
  EXPECT_EQ(release_worker_assignment(s, std::nullopt, std::nullopt), 0u) << "both at 0 stay at 0";
  EXPECT_EQ(s.idle_count, 0u);
  EXPECT_EQ(s.builder_count, 0u);
}

TEST(SettlementCounters, DropGatherer) {
  std::unordered_map<std::uint8_t, std::uint32_t> g{{kWood, 3}, {kStone, 1}};
  EXPECT_EQ(drop_gatherer(g, Resource::Wood), 2u);
  EXPECT_EQ(g.at(kWood), 2u);
  EXPECT_EQ(drop_gatherer(g, Resource::Stone), 1u);
  EXPECT_EQ(drop_gatherer(g, Resource::Clay), 1u) << "a missing resource changes nothing";
}

TEST(SettlementCounters, CountedVillagersLeaveTheIdleFirstAndOreWithItsMiner) {
  // The removal needs the vein map, since the vein's kind tells which ore tally the miner also
  // stands in.
  IdMap<core::Vein> veins;
  veins[9] = core::Vein{9, Vec3d(1, 0, 0), 100, 2, core::VeinKind::Iron};
  Settlement s;
  s.vein_workers = {{9, 1}};
  s.resource_workers = {{static_cast<std::uint8_t>(Resource::IronOre), 1}, {kWood, 1}};
  s.building_workers = {{4, 1}};
  s.builder_count = 1;
  s.idle_count = 1;
  // The tallies add up to 6, but the iron ore worker and the miner at vein 9 are one person.
  EXPECT_EQ(counted_villagers(s), 5u) << "the iron gatherer is the miner";
  // Five removals succeed and the sixth call ends the loop. An ore entry left behind by its miner
  // would still stand in resource_workers afterwards.
  std::vector<std::uint64_t> left;
  while (remove_counted_villager(s, veins)) left.push_back(counted_villagers(s));
  EXPECT_EQ(left, (std::vector<std::uint64_t>{4, 3, 2, 1, 0}));
  EXPECT_EQ(s.idle_count, 0u);
  EXPECT_TRUE(s.resource_workers.empty());
  EXPECT_TRUE(s.vein_workers.empty());
}

}  // namespace
}  // namespace quarn::server
