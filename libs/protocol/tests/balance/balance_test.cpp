/*
 * Pins parts of the default balance and the kind names: some defaults are compared with literals,
 * the town hall capacity is read at levels inside and outside the normal run, and names are
 * compared in their code, display and file forms.
 */
#include "quarn/protocol/balance/balance.hpp"

#include <gtest/gtest.h>

namespace quarn::protocol::balance {
namespace {

TEST(DefaultBalance, HoldsEveryKindInOrder) {
  const Balance a = default_balance();
  ASSERT_EQ(a.buildings.size(), 12u);
  ASSERT_EQ(a.people.speeds.size(), 3u);
  EXPECT_EQ(a.buildings.begin()->first, BuildingKind::Warehouse);
  EXPECT_EQ(a.buildings.at(BuildingKind::Warehouse).build_cost,
            (Stock{{Resource::Wood, 30}, {Resource::Stone, 20}}));
  EXPECT_TRUE(a.buildings.at(BuildingKind::TownHall).outputs.empty());
  EXPECT_EQ(a.food.morale_per_variety, 0.15f);
  EXPECT_EQ(a.world.bootstrap_rate_per_worker, 0.0033333333333333335);
  EXPECT_EQ(a, default_balance());
}

TEST(DefaultBalance, TownHallCapacityByLevel) {
  // Level 0 gives the same 600 as level 1, and level 9 the same 8000 as level 4, so odd levels
  // take the nearest end. A default-constructed Storage gives 0.
  const Storage s = default_balance().storage;
  EXPECT_EQ(town_hall_capacity(s, 0), 600u);
  EXPECT_EQ(town_hall_capacity(s, 1), 600u);
  EXPECT_EQ(town_hall_capacity(s, 4), 8000u);
  EXPECT_EQ(town_hall_capacity(s, 9), 8000u);
  EXPECT_EQ(town_hall_capacity(Storage{}, 3), 0u);
}

TEST(Kinds, NamesAndWords) {
  EXPECT_EQ(name(Resource::FishOil), "FishOil");
  EXPECT_EQ(display_name(Resource::FishOil), "Fish Oil");
  EXPECT_EQ(display_name(BuildingKind::WallSegment), "Palisade");
  EXPECT_EQ(file_stem(BuildingKind::TownHall), "town_hall");
  EXPECT_EQ(resource_words().substr(0, 20), "Clay, Stone, IronOre");
  EXPECT_TRUE(resource_words().ends_with("Fertilizer, FishOil"));
}

}  // namespace
}  // namespace quarn::protocol::balance
