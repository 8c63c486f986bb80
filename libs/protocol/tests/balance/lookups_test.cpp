/*
 * Checks the helpers that answer questions about building kinds, records and stocks, and the
 * tables built from composite files. The per-kind lookups take no balance and so depend on the
 * current one of the process, while building_params is handed its balance. The composite tables
 * read a directory that the test fills itself.
 */
#include "quarn/protocol/balance/lookups.hpp"

#include <gtest/gtest.h>

#include "quarn/core/composite.hpp"
#include "test_dir.hpp"

namespace quarn::protocol::balance {
namespace {

// The lookups read the process's current balance; these tests leave it at
// the defaults.
TEST(BalanceLookups, DefaultsPerKind) {
  EXPECT_EQ(building_output_total(BuildingKind::Warehouse), 5u);
  EXPECT_EQ(building_output_total(BuildingKind::CerealField), 5u);
  EXPECT_EQ(building_output_total(BuildingKind::Pasture), 5u);
  EXPECT_EQ(building_output_total(BuildingKind::OliveGrove), 4u);
  EXPECT_EQ(building_worker_slots(BuildingKind::Vineyard), 3u);
  EXPECT_EQ(building_housing(BuildingKind::House), 5u);
  EXPECT_EQ(building_produce_secs(BuildingKind::Orchard), 25920.0);
  EXPECT_FALSE(building_has_inputs(BuildingKind::Orchard));
  EXPECT_EQ(building_build_cost(BuildingKind::House)->size(), 2u);
  // The second argument picks one of two values: 2.5 still gives 0.01, while 2.6 gives 0.026. NaN
  // compares false with any number and must land on the 0.026 side.
  EXPECT_DOUBLE_EQ(balance_kind_value(UnitKind::Villager, 2.5), 0.01);
  EXPECT_DOUBLE_EQ(balance_kind_value(UnitKind::Villager, 2.6), 0.026);
  EXPECT_DOUBLE_EQ(balance_kind_value(UnitKind::Villager, std::nan("")), 0.026);
}

TEST(BalanceLookups, MissingKindsUseTheFallback) {
  Balance b = default_balance();
  b.buildings.erase(BuildingKind::House);
  // A kind absent from the map still gets usable parameters: no cost, 3600 seconds and 100 health,
  // instead of an error.
  const auto& p = building_params(b, BuildingKind::House);
  EXPECT_TRUE(p.build_cost.empty());
  EXPECT_EQ(p.produce_secs, 3600.0);
  EXPECT_EQ(p.max_health, 100u);
}

TEST(BalanceLookups, OutputsAndProgressOfARecord) {
  BuildingRecord field;
  field.kind = BuildingKind::CerealField;
  EXPECT_EQ(building_outputs(field), (Stock{{Resource::Wheat, 3}, {Resource::Straw, 2}}));
  // A crop set on the record takes the place of Wheat and keeps its amount of 3. Straw is not
  // affected.
  field.crop = Resource::Rice;
  EXPECT_EQ(building_outputs(field), (Stock{{Resource::Rice, 3}, {Resource::Straw, 2}}));
  BuildingRecord house;
  house.kind = BuildingKind::House;
  // Nothing has been delivered yet, as 50 units are owed. With 20 owed, progress is (50 - 20) / 50
  // = 0.6, counted over all resources together. The complete flag then gives 1 even though 20 are
  // still listed.
  house.owed = {{Resource::Wood, 40}, {Resource::Stone, 10}};
  EXPECT_EQ(construction_progress(house), 0.0f);
  house.owed = {{Resource::Wood, 20}};
  EXPECT_FLOAT_EQ(construction_progress(house), 0.6f);
  house.complete = true;
  EXPECT_EQ(construction_progress(house), 1.0f);
}

TEST(StockArithmetic, AddAndTake) {
  Stock s;
  // Adding nothing must not leave an entry with amount 0.
  stock_add(s, Resource::Wood, 0);
  EXPECT_TRUE(s.empty());
  // The amount is already the largest u32. Adding 1 stays there instead of wrapping to 0.
  s = {{Resource::Wood, 4294967295u}};
  stock_add(s, Resource::Wood, 1);
  EXPECT_EQ(s[0].amount, 4294967295u);
  stock_add(s, Resource::Clay, 2);
  EXPECT_EQ(s.back(), (StockEntry{Resource::Clay, 2}));

  // Taking the last Wood removes its entry, and the Stone entry that already stood at 0 goes with
  // it.
  s = {{Resource::Wood, 10}, {Resource::Stone, 0}, {Resource::Clay, 5}};
  EXPECT_EQ(stock_take(s, Resource::Wood, 10), 10u);
  EXPECT_EQ(s, (Stock{{Resource::Clay, 5}}));
  // Here Clay keeps 2, so no entry runs out and the zero Wood entry stays.
  s = {{Resource::Wood, 0}, {Resource::Clay, 5}};
  EXPECT_EQ(stock_take(s, Resource::Clay, 3), 3u);
  EXPECT_EQ(s, (Stock{{Resource::Wood, 0}, {Resource::Clay, 2}}));
  EXPECT_EQ(stock_take(s, Resource::Fish, 3), 0u);
}

TEST(CompositeTables, FootprintsForEveryKindAndWorkSpotsForWorkers) {
  core::TestDir dir;
  core::CompositeDef farm;
  farm.name = "farm";
  // The x of each socket is its place in this list, so the spots can be told apart after sorting.
  // "workshop" counts because the name starts with "work"; "rest" does not.
  for (const char* n : {"work_b", "work_a", "workshop", "rest"}) {
    core::PartDef p;
    p.name = n;
    p.kind = core::SocketPart{};
    p.translation = {static_cast<float>(farm.parts.size()), 0, 1};
    farm.parts.push_back(p);
  }
  // The one collider part is what gives the single footprint below; the four sockets add none.
  core::PartDef box;
  box.kind = core::ColliderPart{core::ColliderShape::Box};
  farm.parts.push_back(box);
  ASSERT_TRUE(core::composite_to_json(dir.path() / "composites" / "cereal_field.json", farm));

  const auto spots = work_spots(farm);
  ASSERT_EQ(spots.size(), 3u);
  // Sorted by name: work_a, work_b, workshop.
  EXPECT_EQ(spots[0], (std::pair<double, double>{1.0, 1.0}));
  EXPECT_EQ(spots[1], (std::pair<double, double>{0.0, 1.0}));
  EXPECT_EQ(spots[2], (std::pair<double, double>{2.0, 1.0}));

  // The two tables treat absence differently. Footprints have an entry for each of the 12 kinds,
  // empty when no file exists, as for House. The refs table has 7 kinds and leaves TownHall out.
  const auto footprints = building_composite_table(dir.path());
  EXPECT_EQ(footprints.size(), 12u);
  EXPECT_EQ(footprints.at(BuildingKind::CerealField).size(), 1u);
  EXPECT_TRUE(footprints.at(BuildingKind::House).empty());
  const auto refs = building_composite_refs(dir.path());
  EXPECT_EQ(refs.size(), 7u);
  EXPECT_EQ(refs.at(BuildingKind::CerealField).size(), 3u);
  EXPECT_FALSE(refs.contains(BuildingKind::TownHall));
}

}  // namespace
}  // namespace quarn::protocol::balance
