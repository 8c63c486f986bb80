/*
 * Checks how units are spawned for a player and how veins are mined. The spawning tests go through
 * spawn_units_task on a flat test planet and compare the number it returns with the units, homes
 * and save marks in the world and with what the client was sent. The limits per player come from
 * the process-wide balance, which BalanceOverride replaces for the length of a test. The vein test
 * calls the mining functions under the world's lock and reads the messages afterwards.
 */
#include "quarn/server/spawning.hpp"

#include <gtest/gtest.h>

#include "nav/nav_fixture.hpp"
#include "quarn/protocol/balance/state.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/server/buildings.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/vein_mining.hpp"
#include "quarn/server/world_geometry.hpp"
#include "test_inbox.hpp"

namespace quarn::server {
namespace {

using protocol::ServerMsg;
using protocol::UnitKind;
using testing::TestClient;

const PlayerId kMe{1};

// The balance of the process for one test, restored after it.
struct BalanceOverride {
  protocol::balance::Balance saved = protocol::balance::balance_snapshot();
  // Starts from the saved balance, so only the two limits differ. The destructor installs the
  // saved one again, so the object has to live as long as the test relies on the limits.
  explicit BalanceOverride(std::uint64_t max_units, std::uint64_t max_scouts) {
    auto b = saved;
    b.people.max_units_per_player = max_units;
    b.people.max_scouts = max_scouts;
    EXPECT_TRUE(protocol::balance::install_balance(b).ok());
  }
  ~BalanceOverride() { EXPECT_TRUE(protocol::balance::install_balance(saved).ok()); }
};

// The game is marked as started and the client looks at the very point where spawn() puts the
// units, so it is sent the new ones.
struct SpawnWorld {
  nav::testing::NavFixture fx;
  WorldHandle world = std::make_shared<SharedWorld>(ServerConfig{});
  TestClient me;
  SpawnWorld() {
    fx.install();
    WorldGuard w(*world);
    w->game_started = true;
    me.join(*w, kMe).focus = fx.at(0, 0);
  }
  std::uint32_t spawn(UnitKind kind, std::uint32_t count) {
    return spawn_units_task(world, *fx.nav, kMe, fx.at(0, 0), count, kind);
  }
};

TEST(Spawning, CreatesUpToThePlayersLimitsAndHomesAtTheNearestHall) {
  BalanceOverride limits(12, 2);
  SpawnWorld s;
  std::uint64_t hall = 0;
  {
    WorldGuard w(*s.world);
    NewBuilding h;
    h.owner = kMe;
    h.kind = protocol::BuildingKind::TownHall;
    h.position = s.fx.at(40, 0);
    hall = insert_building(*w, std::move(h)).id;
    found_settlement(*w, hall);
  }
  EXPECT_EQ(s.spawn(UnitKind::Villager, 10), 10u);
  // A request over the limit is cut, not refused: 10 villagers leave room for 2 of the 10
  // soldiers, and after that for none.
  EXPECT_EQ(s.spawn(UnitKind::Soldier, 10), 2u) << "12 units at most";
  EXPECT_EQ(s.spawn(UnitKind::Soldier, 1), 0u);
  WorldGuard w(*s.world);
  EXPECT_EQ(w->units.size(), 12u);
  EXPECT_EQ(w->unit_homes.size(), 12u);
  for (const auto& [id, home] : w->unit_homes) EXPECT_EQ(home, hall);
  EXPECT_TRUE(w->dirty_settlements.contains(hall));
  // Every new unit reached the client that sees it.
  std::size_t sent = 0;
  // One message can carry several units, so the records are counted and not the messages.
  for (const auto& m : s.me.drain_of<ServerMsg::Units>()) sent += m.records.size();
  EXPECT_EQ(sent, 12u);
}

TEST(Spawning, ScoutsStopAtTheirOwnLimitWithARefusalAndNeverGetAHome) {
  BalanceOverride limits(100, 2);
  SpawnWorld s;
  EXPECT_EQ(s.spawn(UnitKind::Scout, 5), 2u);
  EXPECT_EQ(s.spawn(UnitKind::Scout, 1), 0u);
  const auto refusals = s.me.drain_of<ServerMsg::PlacementRejected>();
  // Two calls, one refusal, although the first call was cut as well, from 5 to 2.
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].text, "hai già 2 esploratori (il massimo)");
  WorldGuard w(*s.world);
  EXPECT_EQ(count_scouts(*w, kMe), 2u);
  EXPECT_TRUE(w->unit_homes.empty());
  // The scouts belong to no settlement that could be marked, so their save is asked for through
  // this flag.
  EXPECT_TRUE(w->travellers_dirty);
}

TEST(Spawning, NothingBeforeTheGameStartsOrWithoutGround) {
  SpawnWorld s;
  s.fx.nav = std::make_shared<nav::NavContext>();  // a planet that is all water here
  WorldGuard(*s.world)->game_started = false;
  EXPECT_EQ(s.spawn(UnitKind::Villager, 3), 0u);
  EXPECT_EQ(s.spawn(UnitKind::Villager, 0), 0u);
  EXPECT_TRUE(WorldGuard(*s.world)->units.empty());
  EXPECT_EQ(spawn_reply_text(3, UnitKind::Villager), "spawn di 3 Villager");
}

TEST(VeinMining, TakesAtMost20NearOwnUnitsAndTellsViewersOfExhaustion) {
  SpawnWorld s;
  const Vec3d vein_at = s.fx.at(10, 0);
  {
    WorldGuard w(*s.world);
    core::Vein v;
    v.id = 5;
    v.position = vein_at;
    v.amount = 30;
    w->veins[5] = v;
    auto& c = w->clients.at(kMe);
    c.zoom = 300.0f;
    c.zones = {Zone{unit(vein_at), 0.9}};
    mine_vein_for_player(*w, kMe, 5, 1000);  // nobody near
    // A refused attempt leaves no entry: the map gets one only when something is taken.
    EXPECT_FALSE(w->vein_remaining.contains(5));
    spawn_unit(*w, kMe, UnitKind::Villager, protocol::single_point_path(s.fx.at(12, 0)));
    mine_vein_for_player(*w, kMe, 5, 1000);
    // Of the 1000 asked for, 20 are taken: 30 - 20 leaves 10. The next call takes those 10, and
    // the entry stays, at 0.
    EXPECT_EQ(w->vein_remaining.at(5), 10u);
    mine_vein_for_player(*w, kMe, 5, 1000);
    EXPECT_EQ(w->vein_remaining.at(5), 0u);
    EXPECT_TRUE(w->overlays_dirty);
    mine_vein_for_player(*w, kMe, 6, 1);  // unknown vein: nothing
  }
  std::vector<std::string> notices;
  std::vector<protocol::VeinAmount> amounts;
  std::vector<std::uint64_t> exhausted;
  for (const auto& m : s.me.drain()) {
    if (const auto* n = std::get_if<ServerMsg::Notice>(&m.value)) notices.push_back(n->text);
    // Each message replaces the one before. That 10 is what remains at the end shows that the
    // second mining was told through VeinsExhausted and not as an amount of 0.
    if (const auto* a = std::get_if<ServerMsg::VeinAmounts>(&m.value)) amounts = a->amounts;
    if (const auto* e = std::get_if<ServerMsg::VeinsExhausted>(&m.value)) exhausted = e->ids;
  }
  EXPECT_EQ(notices, std::vector<std::string>{kNobodyNearVein});
  EXPECT_EQ(amounts, (std::vector<protocol::VeinAmount>{{5, 10}}));
  EXPECT_EQ(exhausted, std::vector<std::uint64_t>{5});
  // A new world without veins, so that even id 5 is unknown.
  WorldState w{ServerConfig{}};
  EXPECT_EQ(mine_vein(w, 5, 1).state, MineState::UnknownVein);
}

}  // namespace
}  // namespace quarn::server
