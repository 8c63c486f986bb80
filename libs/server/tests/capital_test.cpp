/*
 * Founds a capital on a generated planet and checks what appears: the hall, the ring of unfinished
 * walls and towers, the settlement with its villagers, and the start of the game. CapitalWorld
 * joins one player and runs found_capital_task for him, returning the refusals as texts, so an
 * empty list means the founding went through. A territory has to be given first, or the founding
 * is refused. The last two tests call the ring layout and the villager spawning on their own.
 */
#include "quarn/server/capital.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "planet_world.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/protocol/balance/state.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/server/building_kinds.hpp"
#include "quarn/server/buildings.hpp"
#include "quarn/server/nav/walkability.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/site_rules.hpp"
#include "test_inbox.hpp"

namespace quarn::server {
namespace {

using protocol::BuildingKind;
using protocol::ServerMsg;
using testing::PlanetWorld;
using testing::TestClient;

const PlayerId kMe{1};

struct CapitalWorld : PlanetWorld {
  TestClient me;
  explicit CapitalWorld(const std::vector<Vec3d>& veins = {}) : PlanetWorld(veins) {
    WorldGuard w(*world);
    // Loading counts as finished from the start, so the capital is what the game still waits for.
    me.join(*w, kMe).loading_percent = 100;
  }
  void give_territory(const Vec3d& centre) { WorldGuard(*world)->territories[kMe] = Territory{centre, 140.0}; }
  std::vector<std::string> found(const Vec3d& at, float heading = 0.0f) {
    found_capital_task(world, *nav, kMe, at, heading);
    std::vector<std::string> texts;
    // Draining takes the refusals out of the inbox, so the next founding does not report them
    // again.
    for (const auto& r : me.drain_of<ServerMsg::PlacementRejected>()) texts.push_back(r.text);
    return texts;
  }
};

TEST(Capital, FoundingBuildsTheWalledHallWithItsVillagersAndStartsTheGame) {
  // A vein beside the first watchtower slot keeps that piece from being built.
  const auto lm = worldgen::planet_landmarks();
  const core::TangentFrame f = core::tangent_frame(lm.spawn);
  // The slot lies 4.6 units along the ring from the t1 direction, on the negative side. Divided by
  // the ring's radius that is the angle round the spawn; arc is the angle from the spawn out to
  // the ring.
  const double alpha = -4.6 / kWallRadius, arc = kWallRadius / kPlanet;
  const Vec3d first_slot =
      unit(std::cos(arc) * lm.spawn + std::sin(arc) * (std::cos(alpha) * f.t1 + std::sin(alpha) * f.t2));
  CapitalWorld cw({PlanetWorld::toward(first_slot, 0, 1.0)});
  cw.give_territory(lm.spawn);
  // The layout does not count the vein as an obstacle: it still gives 92 pieces, and the founding
  // then builds one fewer.
  const WallRing ring = wall_ring_layout(*cw.nav, lm.spawn, 0.0f);
  ASSERT_EQ(ring.total, 96u);
  ASSERT_EQ(ring.pieces.size(), 92u) << "flat grassland all round";
  EXPECT_EQ(std::count_if(ring.pieces.begin(), ring.pieces.end(), [](const auto& p) { return p.type == 1; }), 8);
  // Worked out before the founding changes the world, to compare with the trees it marks as
  // felled.
  const auto trees = capital_trees_to_fell(*cw.nav, ServerConfig{}.world_seed, lm.spawn,
                                           raw_footprint(*cw.nav, BuildingKind::TownHall));

  EXPECT_TRUE(cw.found(lm.spawn).empty());
  WorldGuard w(*cw.world);
  ASSERT_TRUE(w->homes.contains(kMe));
  EXPECT_EQ(*w->clients.at(kMe).home, lm.spawn);
  const auto hall = std::find_if(w->buildings.begin(), w->buildings.end(),
                                 [](const auto& e) { return e.second.kind == BuildingKind::TownHall; });
  ASSERT_NE(hall, w->buildings.end());
  const std::uint64_t hall_id = hall->first;
  EXPECT_TRUE(hall->second.capital && hall->second.complete);
  EXPECT_EQ(hall->second.contents, protocol::balance::current_balance()->food.starting);
  std::size_t walls = 0;
  for (const auto& [id, b] : w->buildings) {
    EXPECT_EQ(w->building_settlement.at(id), hall_id) << "every piece belongs to the capital's settlement";
    if (id == hall_id) continue;
    ++walls;
    EXPECT_TRUE(b.kind == BuildingKind::WallSegment || b.kind == BuildingKind::WatchTower);
    EXPECT_FALSE(b.complete);
    EXPECT_NEAR(surface_distance(b.at, lm.spawn), kWallRadius, 0.01);
  }
  // The 92 pieces of the layout less the one beside the vein.
  EXPECT_EQ(walls, 91u);
  // The record of the hall's cells is not enough: the navigation data must refuse them too, or
  // units would walk through the building.
  for (const std::uint64_t cell : w->building_cells.at(hall_id)) {
    EXPECT_FALSE(nav::cell_walkable(*cw.nav, nav::unpack_cell(cell)));
  }

  const Settlement& s = w->settlements.at(hall_id);
  EXPECT_TRUE(s.live);
  EXPECT_EQ(s.population, 5u);
  // The unfinished pieces belong to the settlement as well but add no housing, so the hall's own
  // figure is the whole of it.
  EXPECT_EQ(s.housing, protocol::balance::building_housing(BuildingKind::TownHall));
  // The next day must lie ahead, by no more than one full day of 86400.
  EXPECT_GT(s.next_day_at, w->game_time);
  EXPECT_LE(s.next_day_at, w->game_time + 86400.0);
  ASSERT_EQ(w->units.size(), 5u);
  // Same centre and heading as the founding, so this is the point the villagers are set down
  // around.
  const Vec3d beside = point_beside_building(*cw.nav, lm.spawn, 0.0f);
  for (const auto& [id, u] : w->units) {
    EXPECT_EQ(u.kind, protocol::UnitKind::Villager);
    EXPECT_EQ(w->unit_homes.at(id), hall_id);
    EXPECT_LT(surface_distance(u.route.points.front(), beside), 3.0);
  }
  for (const std::uint64_t t : trees) EXPECT_EQ(w->felled_trees.at(t), std::numeric_limits<double>::infinity());
  // One player with a capital who finished loading: the game starts.
  EXPECT_TRUE(w->game_started);
}

TEST(Capital, RefusesInTheOrderOfItsChecks) {
  CapitalWorld cw;
  const Vec3d centre = cw.near_spawn(0, 200);
  EXPECT_EQ(cw.found(centre), std::vector<std::string>{kRefuseNoTerritory});
  cw.give_territory(centre);
  // The territory reaches 140 and the hall must keep 40 inside it, so about 100 from the centre is
  // the furthest: 100.5 is refused here, 99.9 accepted below.
  EXPECT_EQ(cw.found(PlanetWorld::toward(centre, 90, 100.5)), std::vector<std::string>{kRefuseBorder});
  // In the middle of its own territory the lake passes the border check, which leaves the water to
  // refuse it.
  cw.give_territory(cw.lm.lake);
  EXPECT_EQ(cw.found(cw.lm.lake), std::vector<std::string>{std::string(kRefuseWater)});
  EXPECT_EQ(WorldGuard(*cw.world)->buildings.size(), 0u);
  // 40 inside the border is inside; then a second founding is refused.
  cw.give_territory(centre);
  EXPECT_TRUE(cw.found(PlanetWorld::toward(centre, 90, 99.9)).empty());
  EXPECT_EQ(cw.found(centre), std::vector<std::string>{kRefuseFounded});
}

TEST(Capital, RingOverWaterDoesNotClose) {
  CapitalWorld cw;
  const WallRing lake = wall_ring_layout(*cw.nav, cw.lm.lake, 0.0f);
  EXPECT_TRUE(lake.pieces.empty());
  // Every slot is a gap, though not all for one reason: the first carries 3, the last 0.
  EXPECT_EQ(lake.gaps.size(), 96u);
  EXPECT_EQ(lake.gaps.front().reason, 3u);
  EXPECT_EQ(lake.gaps.back().reason, 0u);
}

TEST(Capital, StartingVillagersOnlyForPlayersWithoutAVillager) {
  CapitalWorld cw;
  WorldGuard w(*cw.world);
  EXPECT_TRUE(spawn_starting_villagers(*w, *cw.nav, kMe).empty()) << "no home yet";
  // The home is held twice, by player and by connected client. A founding sets both, so a home set
  // by hand must as well.
  w->homes[kMe] = cw.lm.spawn;
  w->clients.at(kMe).home = cw.lm.spawn;
  // The hall is placed by hand because found_capital_task would bring the villagers along and
  // leave none to spawn here.
  NewBuilding hall;
  hall.owner = kMe;
  hall.kind = BuildingKind::TownHall;
  hall.position = cw.lm.spawn;
  hall.complete = hall.capital = true;
  const std::uint64_t hall_id = insert_building(*w, std::move(hall)).id;
  found_settlement(*w, hall_id);
  const auto villagers = spawn_starting_villagers(*w, *cw.nav, kMe);
  EXPECT_EQ(villagers.size(), 5u);
  for (const auto& u : villagers) EXPECT_EQ(w->unit_homes.at(u.id), hall_id) << "they live at the capital";
  EXPECT_EQ(w->settlements.at(hall_id).population, 5u);
  // The five from the first call now count as his villagers, so repeating the call adds nobody.
  EXPECT_TRUE(spawn_starting_villagers(*w, *cw.nav, kMe).empty());
}

}  // namespace
}  // namespace quarn::server
