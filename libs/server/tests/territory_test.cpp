#include "quarn/server/territory.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "../../core/tests/wait_until.hpp"
#include "planet_world.hpp"
#include "test_inbox.hpp"

namespace quarn::server {
namespace {

using protocol::ServerMsg;
using testing::PlanetWorld;
using testing::TestClient;
using R = TerritoryRejection;

TEST(Territory, FirstPlayerGetsTheSpawnAndTheSecondOneLiesFarEnough) {
  PlanetWorld pw;
  TestClient a, b;
  const PlayerId ida{1}, idb{2};
  {
    WorldGuard w(*pw.world);
    a.join(*w, ida);
    b.join(*w, idb);
  }
  std::mutex serial;
  territory_thread(pw.world, *pw.nav, ida, serial);
  territory_thread(pw.world, *pw.nav, idb, serial);
  territory_thread(pw.world, *pw.nav, ida, serial);  // already served: nothing changes

  WorldGuard w(*pw.world);
  ASSERT_EQ(w->territories.size(), 2u);
  const Territory& ta = w->territories.at(ida);
  const Territory& tb = w->territories.at(idb);
  EXPECT_LT(surface_distance(ta.centre, pw.lm.spawn), 1e-6);
  EXPECT_EQ(ta.radius, kTerritoryRadius);
  EXPECT_GE(surface_distance(ta.centre, tb.centre), 560.0);
  EXPECT_EQ(territory_candidate_check(*pw.nav, territory_settings(w->config), tb.centre, {}), R::Accepted);
  EXPECT_TRUE(w->clients.at(idb).territory.has_value());
  // Each player is told its own territory; everybody sees every territory.
  const auto got_b = b.drain();
  EXPECT_EQ(std::count_if(got_b.begin(), got_b.end(),
                          [](const auto& m) { return std::holds_alternative<ServerMsg::TerritoryAssigned>(m.value); }),
            1);
  const auto views = std::find_if(got_b.rbegin(), got_b.rend(),
                                  [](const auto& m) { return std::holds_alternative<ServerMsg::Territories>(m.value); });
  ASSERT_NE(views, got_b.rend());
  EXPECT_EQ(std::get<ServerMsg::Territories>(views->value).views.size(), 2u);
}

TEST(Territory, LandOfAKeyThatNeverFoundedGoesBackToThePool) {
  WorldState w{ServerConfig{}};
  TestClient watcher;
  watcher.join(w, PlayerId{9});
  const PlayerId idle{1}, settled{2}, builder{3}, online{4};
  for (const auto& id : {idle, settled, builder, online}) w.territories[id] = Territory{Vec3d(0, 1, 0), 140.0};
  w.homes[settled] = Vec3d(0, 1, 0);
  w.buildings_by_owner[builder].insert(7);
  TestClient me;
  me.join(w, online);
  EXPECT_EQ(release_unfounded_territories(w), 1u) << "only the idle key's, and not a connected player's";
  EXPECT_FALSE(w.territories.contains(idle));
  for (const auto& id : {settled, builder, online}) EXPECT_TRUE(w.territories.contains(id));
  const auto views = watcher.drain_of<ServerMsg::Territories>();
  ASSERT_FALSE(views.empty());
  EXPECT_EQ(views.back().views.size(), 3u) << "the others are sent the list without it";
  w.clients.erase(online);
  EXPECT_TRUE(release_unfounded_territory(w, online)) << "the player left";
  EXPECT_FALSE(release_unfounded_territory(w, settled));
}

TEST(Territory, OneWorkerServesTheRequestsFromABoundedQueue) {
  PlanetWorld pw;  // its river data never comes: every search waits its full river wait
  auto nav = std::make_shared<nav::NavContext>();
  {
    ZoneAssigner assigner(nullptr, 2, std::chrono::milliseconds(300));
    std::size_t queued = 0;
    for (std::uint8_t k = 1; k <= 6; ++k) queued += assigner.request(pw.world, nav, PlayerId{k}) ? 1 : 0;
    EXPECT_LE(assigner.waiting(), 2u);
    EXPECT_LE(queued, 3u) << "one searching, two waiting, the rest refused";
  }
  // The worker ends after its search once the assigner is gone; nothing is
  // left queued: the requests' copies of the navigation data are let go.
  EXPECT_TRUE(quarn::testing::wait_until([&] { return nav.use_count() == 1; }));
}

TEST(Territory, CandidatesAreRejectedByTheFirstFailingTest) {
  PlanetWorld pw;
  const TerritorySettings settings;
  const Vec3d spawn = pw.lm.spawn;
  // 200 units from the lake's edge: a quarter or so of the disc is water.
  const Vec3d shore = PlanetWorld::toward(pw.lm.lake, 0, 102 + 60);
  struct Case {
    const char* what;
    Vec3d at;
    std::vector<Vec3d> others;
    R expected;
  };
  const std::vector<Case> cases = {
      {"lake", pw.lm.lake, {}, R::Water},
      {"wide river", testing::river_start(0), {}, R::River},
      {"snow on the peak", pw.lm.mountain, {}, R::Biome},
      {"beyond the atlas", PlanetWorld::toward(spawn, 0, 5000), {}, R::Biome},
      {"559 from another", spawn, {PlanetWorld::toward(spawn, 0, 559)}, R::TooClose},
      {"560 from another", spawn, {PlanetWorld::toward(spawn, 0, 560.001)}, R::Accepted},
      {"lake shore", shore, {}, R::TooLittleLand},
      {"spawn", spawn, {}, R::Accepted},
  };
  for (const auto& c : cases) EXPECT_EQ(territory_candidate_check(*pw.nav, settings, c.at, c.others), c.expected) << c.what;
}

}  // namespace
}  // namespace quarn::server
