/*
 * Runs demolition and settlement attachment against a shared world and checks what they leave
 * behind. Town places finished buildings for one player and blocks their cells in the navigation
 * data; the tests then look at the cells, the world's indexes and the messages in two players'
 * inboxes. A settlement is keyed by the id of its town hall, so the same number names both.
 */
#include "quarn/server/buildings.hpp"

#include <gtest/gtest.h>

#include "quarn/protocol/geometry.hpp"
#include "quarn/server/nav/walkability.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/world_geometry.hpp"
#include "test_inbox.hpp"

namespace quarn::server {
namespace {

using protocol::BuildingKind;
using protocol::ServerMsg;
using testing::TestClient;

const PlayerId kMe{1}, kOther{2};
const Vec3d kHere = unit(Vec3d(0.3, 0.2, 1.0));

// The point `units` planet units from kHere along the great circle of the tangent axis t1.
Vec3d beside(double units) {
  // Arc length over radius is the angle in radians; t1 is at right angles to kHere, so this mix of
  // the two stays on the unit sphere.
  const double a = units / kPlanet;
  return unit(std::cos(a) * kHere + std::sin(a) * core::tangent_frame(kHere).t1);
}

struct Town {
  WorldHandle world = std::make_shared<SharedWorld>(ServerConfig{});
  std::shared_ptr<nav::NavContext> nav = std::make_shared<nav::NavContext>();
  TestClient me, other;
  Town() {
    WorldGuard w(*world);
    me.join(*w, kMe);
    other.join(*w, kOther);
  }
  // A building with its footprint cells blocked, attached like a placed one.
  std::uint64_t build(BuildingKind kind, const Vec3d& at, std::vector<std::uint64_t> cells, bool capital = false) {
    nav::block_cells(*nav, cells);
    WorldGuard w(*world);
    NewBuilding b;
    b.owner = kMe;
    b.kind = kind;
    b.position = at;
    b.cells = std::move(cells);
    b.complete = true;
    b.capital = capital;
    // The insertion gives the id the next two calls need. A hall founds its settlement before the
    // attachment looks for one, and so ends up belonging to itself.
    const auto id = insert_building(*w, std::move(b)).id;
    found_settlement(*w, id);
    attach_building_to_settlement(*w, id);
    return id;
  }
  bool blocked(std::uint64_t cell) {
    // The blocked cells have a lock of their own, apart from the world's; reading needs only a
    // shared one.
    std::shared_lock lock(nav->blocked.lock);
    return nav->blocked.ids.contains(cell);
  }
};

TEST(Demolition, CellsSharedWithANeighbourStayBlocked) {
  Town t;
  const auto a = t.build(BuildingKind::House, beside(0), {10, 11, 12});
  // Cell 12 lies under both houses, so it may come free only when the second one goes.
  const auto b = t.build(BuildingKind::House, beside(3), {12, 13});
  demolish_building(t.world, *t.nav, kMe, a);
  EXPECT_FALSE(t.blocked(10));
  EXPECT_FALSE(t.blocked(11));
  EXPECT_TRUE(t.blocked(12)) << "the neighbour still stands on it";
  EXPECT_TRUE(t.blocked(13));
  demolish_building(t.world, *t.nav, kMe, b);
  EXPECT_FALSE(t.blocked(12));
  // Everybody hears of it, seen or not.
  for (auto* c : {&t.me, &t.other}) {
    // Ids are gathered over however many messages came, so what counts is their order: a, then b.
    std::vector<std::uint64_t> gone;
    for (const auto& m : c->drain_of<ServerMsg::BuildingsGone>()) gone.insert(gone.end(), m.ids.begin(), m.ids.end());
    EXPECT_EQ(gone, (std::vector<std::uint64_t>{a, b}));
  }
  WorldGuard w(*t.world);
  EXPECT_TRUE(w->buildings.empty());
  EXPECT_TRUE(w->building_grid.empty());
  EXPECT_TRUE(w->building_cells.empty());
  // at() throws on a missing key: the owner's entry outlives his last building, as an empty set.
  EXPECT_TRUE(w->buildings_by_owner.at(kMe).empty());
  for (const auto& bucket : w->building_buckets) EXPECT_TRUE(bucket.empty());
}

TEST(Demolition, ATownHallTakesItsSettlementAndItsVillagersHomesWithIt) {
  Town t;
  const auto hall = t.build(BuildingKind::TownHall, beside(0), {1});
  const auto house = t.build(BuildingKind::House, beside(50), {2});
  std::uint64_t villager = 0;
  {
    WorldGuard w(*t.world);
    villager = spawn_unit(*w, kMe, protocol::UnitKind::Villager, protocol::single_point_path(kHere)).id;
    w->unit_homes[villager] = hall;
    ASSERT_EQ(w->building_settlement.at(house), hall);
    EXPECT_TRUE(in_player_zones(*w, kMe, beside(100))) << "the hall's work zone";
    EXPECT_FALSE(in_player_zones(*w, kOther, beside(100)));
    // Cleared so that the flag found set at the end must have been set after this point.
    w->world_dirty = false;
  }
  demolish_building(t.world, *t.nav, kOther, hall);  // not the owner's: nothing
  demolish_building(t.world, *t.nav, kMe, 777);      // unknown: nothing
  // This guard is a temporary, gone at the end of the statement and so before the world is handed
  // to the next demolition.
  EXPECT_TRUE(WorldGuard(*t.world)->settlements.contains(hall));
  demolish_building(t.world, *t.nav, kMe, hall);
  WorldGuard w(*t.world);
  EXPECT_FALSE(w->settlements.contains(hall));
  EXPECT_FALSE(w->building_settlement.contains(house)) << "no hall left within 140";
  // The villager outlives its home, so the entry must go or it would point at an id that no longer
  // exists.
  EXPECT_FALSE(w->unit_homes.contains(villager));
  EXPECT_FALSE(in_player_zones(*w, kMe, beside(100))) << "the zone went with the hall";
  EXPECT_FALSE(w->town_halls_by_owner.contains(kMe));
  EXPECT_TRUE(w->world_dirty && w->travellers_dirty);
}

TEST(Demolition, TheCapitalStays) {
  Town t;
  const auto capital = t.build(BuildingKind::TownHall, beside(0), {1}, true);
  demolish_building(t.world, *t.nav, kMe, capital);
  EXPECT_TRUE(t.blocked(1));
  EXPECT_TRUE(WorldGuard(*t.world)->buildings.contains(capital));
  const auto notices = t.me.drain_of<ServerMsg::Notice>();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, kCapitalStays);
  EXPECT_TRUE(t.other.drain().empty());
}

TEST(Buildings, AttachmentReachesExactly140UnitsFromTheHall) {
  Town t;
  const auto hall = t.build(BuildingKind::TownHall, kHere, {});
  // A hair under 140, because rounding in the sine and cosine could push an exact 140 past the
  // limit.
  const auto at_140 = t.build(BuildingKind::House, beside(140.0 - 1e-9), {});
  const auto beyond = t.build(BuildingKind::House, beside(140.001), {});
  WorldGuard w(*t.world);
  EXPECT_EQ(w->building_settlement.at(hall), hall);
  EXPECT_EQ(w->building_settlement.at(at_140), hall);
  EXPECT_FALSE(w->building_settlement.contains(beyond));
  EXPECT_EQ(settlement_housing(*w, hall), 5u + 5u) << "the hall and the house within 140";
  // This search does not stop at 140: from 500 away the player's hall is still found, while
  // another player standing right at it finds none.
  EXPECT_EQ(nearest_town_hall(*w, kMe, beside(500)), hall);
  EXPECT_EQ(nearest_town_hall(*w, kOther, kHere), std::nullopt);
}

}  // namespace
}  // namespace quarn::server
