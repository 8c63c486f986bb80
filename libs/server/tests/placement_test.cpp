/*
 * Drives place_building_task as one player on a generated planet and checks the refusal texts sent
 * back and the world state left behind. The fixture sets up two territories and sorts the drained
 * messages into refusals, which place() returns, and the rest, which pile up in `seen`. Tests
 * prepare the world directly under a WorldGuard and close that scope before calling place() or
 * buildings(), since place() passes the world handle on and buildings() opens a guard of its own.
 * Rules that need no placement are called directly.
 */
#include "quarn/server/placement.hpp"

#include <gtest/gtest.h>

#include "planet_world.hpp"
#include "quarn/core/rivers.hpp"
#include "quarn/core/tile_format.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/server/building_kinds.hpp"
#include "quarn/server/buildings.hpp"
#include "quarn/server/nav/tree_placement.hpp"
#include "quarn/server/nav/walkability.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/site_rules.hpp"
#include "quarn/server/unit_orders.hpp"
#include "test_inbox.hpp"

namespace quarn::server {
namespace {

using protocol::BuildingKind;
using protocol::ServerMsg;
using testing::PlanetWorld;
using testing::TestClient;

const PlayerId kMe{1};
const PlayerId kOther{2};

// The player owns a wide territory around the spawn; another player's lies 1500 units east.
struct PlacementWorld : PlanetWorld {
  TestClient me;
  std::vector<ServerMsg> seen;  // what the player received, refusals excepted
  Vec3d other_centre;

  explicit PlacementWorld(const std::vector<Vec3d>& veins = {}) : PlanetWorld(veins) {
    other_centre = near_spawn(90, 1500);
    WorldGuard w(*world);
    w->game_started = true;
    w->territories[kMe] = Territory{lm.spawn, 3000.0};
    // This circle lies wholly inside the player's own (1500 + 140 < 3000), so a site in it is
    // within the player's territory too and the refusal must come from the foreign one.
    w->territories[kOther] = Territory{other_centre, 140.0};
    me.join(*w, kMe).focus = lm.spawn;
  }

  // Sends one placement and returns the refusal texts in order of arrival. An empty result means
  // only that no refusal came, not that a site was built: a placement before the game starts also
  // returns empty, so tests check the building count as well.
  std::vector<std::string> place(BuildingKind kind, const Vec3d& at, std::vector<std::uint64_t> builders = {},
                                 std::vector<Vec3d> points = {}) {
    place_building_task(world, *nav, kMe, Placement{kind, at, 0.3f, std::move(points), std::move(builders)});
    std::vector<std::string> texts;
    for (auto& m : me.drain()) {
      if (const auto* r = std::get_if<ServerMsg::PlacementRejected>(&m.value)) {
        texts.push_back(r->text);
      } else {
        seen.push_back(std::move(m));
      }
    }
    return texts;
  }

  std::size_t buildings() { return WorldGuard(*world)->buildings.size(); }

  // A spot of dense forest where a Warehouse would stand on a tree.
  Vec3d forest() const {
    // The felled-tree test computes the same sum, so the trees it fells are those that made this
    // spot qualify.
    const double reach = 0.6 + raw_footprint(*nav, BuildingKind::Warehouse);
    // Tries up to 60 rings of 64 bearings. The slope limit keeps the ground gentle, so that the
    // tree is the reason for refusal, and the last condition demands a real tree within reach,
    // which high density alone does not promise.
    const auto spot = testing::find_spot(lm.spawn, 1200, 20, [&](const Vec3d& p) {
      const auto b = core::sample_biome(atlas(), p);
      return b.biome_class == 2 && b.tree_density >= 0.9f && core::atlas_slope(atlas(), p) < 0.2f &&
             !nav::trees_near(*nav, p, {}, ServerConfig{}.world_seed, reach).empty();
    });
    // Throws because gtest's ASSERT macros work only in functions returning void.
    if (!spot) throw std::runtime_error("no forest");
    return *spot;
  }
};

TEST(Placement, EachSiteRuleRefusesWithItsOwnText) {
  const auto lm = worldgen::planet_landmarks();
  // The vein must be known before the world is constructed, hence the landmarks fetched separately
  // above.
  const Vec3d vein = PlanetWorld::toward(lm.spawn, 0, 30);
  PlacementWorld pw({vein});
  const Vec3d pasture = pw.near_spawn(180, 40);
  {
    // Inserted directly, past the site rules. It is the obstacle for the last case and the one
    // building that every refused case must leave as the total.
    WorldGuard w(*pw.world);
    NewBuilding b;
    b.owner = kMe;
    b.kind = BuildingKind::Pasture;
    b.position = pasture;
    insert_building(*w, std::move(b));
  }
  const auto cliff = testing::find_spot(lm.cliff, 300, 2, [&](const Vec3d& p) {
    return core::atlas_slope(pw.atlas(), p) > 0.5f && core::sample_biome(pw.atlas(), p).biome_class != 12;
  });
  // The case table dereferences `cliff`, so the test has to stop here if none was found.
  ASSERT_TRUE(cliff);
  ASSERT_EQ(core::sample_biome(pw.atlas(), lm.lake).biome_class, core::kWaterClass);

  struct Case {
    const char* what;
    BuildingKind kind;
    Vec3d at;
    std::string_view text;
  };
  // Distances decide the territory cases: 3100 is 100 past the player's radius of 3000, and a hall
  // 300 from the other centre is outside its 140 circle yet closer than the 560 required.
  const std::vector<Case> cases = {
      {"palisade by hand", BuildingKind::WallSegment, lm.spawn, kRefuseWalls},
      {"watchtower by hand", BuildingKind::WatchTower, lm.spawn, kRefuseWalls},
      {"beyond the territory", BuildingKind::Pasture, pw.near_spawn(270, 3100), kRefuseOutside},
      {"hall in another's territory", BuildingKind::TownHall, pw.other_centre, kRefuseForeign},
      {"hall near another's territory", BuildingKind::TownHall, PlanetWorld::toward(pw.other_centre, 270, 300),
       kRefuseNearForeign},
      {"house on the lake", BuildingKind::House, lm.lake, kRefuseWater},
      {"house on the wide river", BuildingKind::House, testing::river_start(0), kRefuseRiver},
      {"house on the escarpment", BuildingKind::House, *cliff, kRefuseSlope},
      {"warehouse in the forest", BuildingKind::Warehouse, pw.forest(), kRefuseTree},
      {"pier on dry land", BuildingKind::FishingPier, lm.spawn, kRefuseNoWater},
      {"pasture on a vein", BuildingKind::Pasture, PlanetWorld::toward(vein, 90, 1.0), kRefuseVein},
      {"pasture on a pasture", BuildingKind::Pasture, PlanetWorld::toward(pasture, 90, 0.5), kRefuseBuilding},
  };
  for (const auto& c : cases) {
    // Comparing with a one-element list also fails on a second refusal or on none.
    EXPECT_EQ(pw.place(c.kind, c.at), std::vector<std::string>{std::string(c.text)}) << c.what;
    EXPECT_EQ(pw.buildings(), 1u) << c.what;
  }
  // A Town Hall exactly 560 from another territory's centre is far enough.
  const Vec3d at_560 = PlanetWorld::toward(pw.other_centre, 270, 560.0 + 1e-6);
  WorldGuard w(*pw.world);
  EXPECT_EQ(check_site_territory(*w, kMe, BuildingKind::TownHall, at_560), std::nullopt);
}

// The one water rule the server's site check and the client's ghost both call:
// inland water, or no biome where the ground lies below sea level (open sea).
TEST(Placement, OpenSeaIsWaterButUnknownGroundIsNot) {
  EXPECT_TRUE(core::is_water_site(core::kNoDataClass, -0.5f));
  // Ground exactly at sea level is not sea: the height must be below zero.
  EXPECT_FALSE(core::is_water_site(core::kNoDataClass, 0.0f));
  EXPECT_FALSE(core::is_water_site(core::kNoDataClass, std::nullopt));
  EXPECT_TRUE(core::is_water_site(core::kWaterClass, std::nullopt));
}

TEST(Placement, FelledTreesNoLongerBlockButRegrownOnesDo) {
  PlacementWorld pw;
  const Vec3d spot = pw.forest();
  ASSERT_EQ(pw.place(BuildingKind::Warehouse, spot), std::vector<std::string>{std::string(kRefuseTree)});
  const double reach = 0.6 + raw_footprint(*pw.nav, BuildingKind::Warehouse);
  const auto trees = nav::trees_near(*pw.nav, spot, {}, ServerConfig{}.world_seed, reach);
  {
    // Felled 30 game days ago: with the default 20 days they have grown back.
    WorldGuard w(*pw.world);
    // Every tree in reach is felled, as a single one left standing would still refuse the
    // Warehouse.
    for (const auto& [id, at] : trees) {
      w->felled_trees[id] = w->game_time - 30 * 86400.0;
      index_felled_tree(*w, id, at);
    }
  }
  EXPECT_EQ(pw.place(BuildingKind::Warehouse, spot), std::vector<std::string>{std::string(kRefuseTree)});
  {
    WorldGuard w(*pw.world);
    // Only the felling time changes, to one day ago, well inside the 20 days; the index entries
    // from the first pass still hold, as the trees have not moved.
    for (const auto& [id, at] : trees) w->felled_trees[id] = w->game_time - 86400.0;
  }
  EXPECT_TRUE(pw.place(BuildingKind::Warehouse, spot).empty());
  EXPECT_EQ(pw.buildings(), 1u);
}

TEST(Placement, SiteIsIndexedBlockedAttachedAndBuiltByTheSendersVillagers) {
  PlacementWorld pw;
  std::uint64_t hall = 0, mine = 0, foreign = 0, scout = 0;
  {
    WorldGuard w(*pw.world);
    NewBuilding h;
    h.owner = kMe;
    h.kind = BuildingKind::TownHall;
    h.position = pw.near_spawn(0, 60);
    h.complete = true;
    hall = insert_building(*w, std::move(h)).id;
    found_settlement(*w, hall);
    // All three units share one spot, so only owner and kind can explain who gets the order.
    const auto stand = protocol::single_point_path(pw.near_spawn(0, 70));
    mine = spawn_unit(*w, kMe, protocol::UnitKind::Villager, stand).id;
    foreign = spawn_unit(*w, kOther, protocol::UnitKind::Villager, stand).id;
    scout = spawn_unit(*w, kMe, protocol::UnitKind::Scout, stand).id;
  }
  const Vec3d at = pw.near_spawn(0, 100);
  EXPECT_TRUE(pw.place(BuildingKind::CerealField, at, {mine, foreign, scout}).empty());
  // Too many outline points: nothing is placed.
  pw.place(BuildingKind::Pasture, pw.near_spawn(0, 150), {}, std::vector<Vec3d>(kMaxSitePoints + 1, at));
  WorldGuard w(*pw.world);
  // The hall and the field. A third building would mean the pasture with too many points had been
  // placed, as its reply is not checked above.
  ASSERT_EQ(w->buildings.size(), 2u);
  const auto found = std::find_if(w->buildings.begin(), w->buildings.end(),
                                  [&](const auto& e) { return e.first != hall; });
  ASSERT_NE(found, w->buildings.end());
  const std::uint64_t id = found->first;
  const protocol::BuildingRecord site = found->second;
  EXPECT_EQ(site.kind, BuildingKind::CerealField);
  EXPECT_FALSE(site.complete);
  EXPECT_FALSE(site.owed.empty());
  EXPECT_TRUE(site.crop.has_value());
  EXPECT_EQ(w->building_settlement.at(id), hall);
  ASSERT_TRUE(w->building_cells.contains(id));
  for (const std::uint64_t cell : w->building_cells.at(id)) {
    EXPECT_FALSE(nav::cell_walkable(*pw.nav, nav::unpack_cell(cell)));
  }
  EXPECT_TRUE(w->buildings_by_owner.at(kMe).contains(id));
  EXPECT_EQ(w->units.at(mine).task, protocol::UnitOrder(protocol::UnitOrder::Build{id}));
  EXPECT_EQ(w->unit_jobs.at(mine).phase, JobPhase::PlanSupply);
  EXPECT_FALSE(w->units.at(foreign).task.has_value());
  EXPECT_FALSE(w->units.at(scout).task.has_value());
  // The sender learns of its site like every viewer: through the building update.
  std::vector<std::uint64_t> sent;
  for (const auto& m : pw.seen) {
    if (const auto* b = std::get_if<ServerMsg::Buildings>(&m.value)) {
      for (const auto& r : b->records) sent.push_back(r.id);
    }
  }
  // Equality demands that the new site was reported exactly once and the directly inserted hall
  // not at all.
  EXPECT_EQ(sent, std::vector<std::uint64_t>{id});
}

TEST(Placement, NothingHappensBeforeTheGameStarts) {
  PlacementWorld pw;
  WorldGuard(*pw.world)->game_started = false;
  // With the game running this kind is refused with kRefuseWalls, so silence shows that the start
  // check comes before the site rules. The field below stands where the previous test had one
  // accepted.
  EXPECT_TRUE(pw.place(BuildingKind::WallSegment, pw.lm.spawn).empty());
  EXPECT_TRUE(pw.place(BuildingKind::CerealField, pw.near_spawn(0, 100)).empty());
  EXPECT_EQ(pw.buildings(), 0u);
}

}  // namespace
}  // namespace quarn::server
