/*
 * Checks how much a building can store and how much room it has left, calling store_capacity,
 * stock_total and free_room directly on records and a balance table filled in by hand.
 */
#include "quarn/server/building_kinds.hpp"

#include <gtest/gtest.h>

#include "quarn/protocol/balance/balance.hpp"

namespace quarn::server {
namespace {

using protocol::BuildingKind;
using protocol::Resource;

TEST(BuildingStorage, CapacityByKindAndLevel) {
  protocol::balance::Balance b = protocol::balance::default_balance();
  // Level 1 reads the first entry and level 3 the third, 3600. Level 0 falls back to the first,
  // and level 9, past the end of the list, to the last, 8000.
  b.storage.town_hall_per_level = {600, 1500, 3600, 8000};
  b.storage.warehouse = 100;
  struct Case {
    BuildingKind kind;
    std::uint8_t level;
    std::uint32_t capacity;
  };
  for (const Case c : {Case{BuildingKind::TownHall, 0, 600}, Case{BuildingKind::TownHall, 1, 600},
                       Case{BuildingKind::TownHall, 3, 3600}, Case{BuildingKind::TownHall, 9, 8000},
                       Case{BuildingKind::Warehouse, 1, 100}, Case{BuildingKind::House, 1, 0},
                       Case{BuildingKind::CerealField, 4, 0}}) {
    protocol::BuildingRecord r;
    r.kind = c.kind;
    r.level = c.level;
    EXPECT_EQ(store_capacity(r, b), c.capacity) << protocol::name(c.kind) << " " << int{c.level};
  }
  b.storage.town_hall_per_level.clear();
  protocol::BuildingRecord hall;
  hall.kind = BuildingKind::TownHall;
  EXPECT_EQ(store_capacity(hall, b), 0u) << "an empty list";
}

TEST(BuildingStorage, FreeRoomIsNeverNegative) {
  protocol::balance::Balance b = protocol::balance::default_balance();
  b.storage.warehouse = 100;
  protocol::BuildingRecord r;
  r.kind = BuildingKind::Warehouse;
  r.contents = {{Resource::Wood, 70}};
  EXPECT_EQ(free_room(r, b), 30u);
  // Together 8000000000, more than 32 bits hold, so the total stops at the largest value; taking
  // that from 100 must then give 0 and not wrap round.
  r.contents = {{Resource::Wood, 4000000000u}, {Resource::Stone, 4000000000u}};
  EXPECT_EQ(stock_total(r.contents), 4294967295u) << "sums saturate";
  EXPECT_EQ(free_room(r, b), 0u);
}

}  // namespace
}  // namespace quarn::server
