/*
 * Checks how players get land and how it becomes free again. A search has three steps:
 * begin_territory_search copies the settings and the taken places under the world lock,
 * find_territory works on that copy without the lock, and finish_territory_search takes the lock
 * again and assigns the result if the player is still there. The tests run these steps directly,
 * through territory_thread, through the bounded queue of ZoneAssigner and through a real server.
 * Several of them also replay the messages sent to clients, which must agree with the territories
 * held in the world.
 */
#include "quarn/server/territory.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "../../core/tests/wait_until.hpp"
#include "log_capture.hpp"
#include "loopback_client.hpp"
#include "planet_world.hpp"
#include "quarn/server/join.hpp"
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
    // The guard ends with this block, before territory_thread is handed the shared world. Both
    // players join first, so b is also told about the territory of a.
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
  // The same limit as in the table of candidates below, where 559 is too close and 560.001 is
  // accepted.
  EXPECT_GE(surface_distance(ta.centre, tb.centre), 560.0);
  // The list of other territories is left empty, so this checks the ground alone. The distance to
  // the first player was checked just above.
  EXPECT_EQ(territory_candidate_check(*pw.nav, territory_settings(w->config), tb.centre, {}), R::Accepted);
  EXPECT_TRUE(w->clients.at(idb).territory.has_value());
  // Each player is told its own territory; everybody sees every territory.
  const auto got_b = b.drain();
  EXPECT_EQ(std::count_if(got_b.begin(), got_b.end(),
                          [](const auto& m) { return std::holds_alternative<ServerMsg::TerritoryAssigned>(m.value); }),
            1);
  // Searches from the back for the latest list, since one sent after the first assignment can hold
  // a single territory.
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
  // The four share one place. Release looks at the owner and not at the land, so the overlap does
  // not matter here.
  for (const auto& id : {idle, settled, builder, online}) w.territories[id] = Territory{Vec3d(0, 1, 0), 140.0};
  // From here each of the three keys to be kept gets exactly one reason: a home, an entry in the
  // index of buildings by owner, or a live connection. A key with none of them loses its land.
  w.homes[settled] = Vec3d(0, 1, 0);
  // Filling the index is enough: there is no building with id 7 in this world.
  w.buildings_by_owner[builder].insert(7);
  TestClient me;
  me.join(w, online);
  EXPECT_EQ(release_unfounded_territories(w), 1u) << "only the idle key's, and not a connected player's";
  EXPECT_FALSE(w.territories.contains(idle));
  for (const auto& id : {settled, builder, online}) EXPECT_TRUE(w.territories.contains(id));
  const auto gone = watcher.drain_of<ServerMsg::TerritoriesGone>();
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].owners, std::vector<PlayerId>{idle}) << "the others are told to remove it";
  // The connection was this key's one reason to keep land. With the client gone it has no home and
  // no buildings either, so the same territory can now be released.
  w.clients.erase(online);
  EXPECT_TRUE(release_unfounded_territory(w, online)) << "the player left";
  EXPECT_FALSE(release_unfounded_territory(w, settled));
}

TEST(Territory, OneWorkerServesTheRequestsFromABoundedQueue) {
  PlanetWorld pw;  // its river data never comes: every search waits its full river wait
  auto nav = std::make_shared<nav::NavContext>();
  {
    // Two may wait, and a search takes about 300 ms. The loop below is far shorter, so the worker
    // can take at most one request out of the queue meanwhile: 1 + 2 = 3 accepted. If it has not
    // started yet, just 2 are, hence the upper bounds instead of exact counts.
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
  // A place can fail more than one test, and the expected value names the earliest. Rows about the
  // ground leave the other territories empty so that distance cannot be the cause. The row for 560
  // adds 0.001 so that rounding in the placement cannot put it below the limit.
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


// The race of a throw-away key: the search runs without the world lock, and
// the player may leave before it starts, while it runs, or after it ended.
TEST(Territory, APlayerWhoLeavesAtAnyPointOfItsJoinHoldsNothing) {
  PlanetWorld pw;
  TestClient watcher;
  {
    WorldGuard w(*pw.world);
    watcher.join(*w, PlayerId{99}, "W");
    // The watcher takes no land but still receives what is sent to the others. Its key 99 stays
    // clear of the keys 1 to 4 and 7 used below.
    w->clients.at(PlayerId{99}).spectator = true;
  }
  enum class LeaveAt { BeforeTheSearch, DuringTheSearch, AfterTheSearch, AfterTheAssignment };
  for (const LeaveAt at : {LeaveAt::BeforeTheSearch, LeaveAt::DuringTheSearch, LeaveAt::AfterTheSearch,
                           LeaveAt::AfterTheAssignment}) {
    SCOPED_TRACE(static_cast<int>(at));
    // A fresh key for each round, taken from the enum's position: DuringTheSearch is 1, so its key
    // is 2. The order of the enumerators therefore matters only for keeping these distinct.
    const PlayerId id{static_cast<std::uint8_t>(1 + static_cast<int>(at))};
    TestClient me;
    // The guard is a temporary that unlocks at the end of the statement. Don't call this while
    // another guard is alive in the same scope.
    auto leave = [&] { ASSERT_TRUE(remove_player(*WorldGuard(*pw.world), id, "P", 0, 0)); };
    { me.join(*WorldGuard(*pw.world), id); }
    if (at == LeaveAt::BeforeTheSearch) leave();
    const auto search = begin_territory_search(*WorldGuard(*pw.world), id);
    EXPECT_EQ(search.has_value(), at != LeaveAt::BeforeTheSearch);
    std::optional<Vec3d> found;
    if (search) {
      // Leaving here comes after the copy was taken, so the search still finds a place. It is the
      // finishing step that has to notice the missing player.
      if (at == LeaveAt::DuringTheSearch) leave();
      found = find_territory(*pw.nav, search->settings, search->others);
      ASSERT_TRUE(found.has_value());
      if (at == LeaveAt::AfterTheSearch) leave();
      // True in just one of the four cases: for the other two that get this far the player is
      // gone, and the found place must be dropped without being recorded.
      EXPECT_EQ(finish_territory_search(*WorldGuard(*pw.world), id, found), at == LeaveAt::AfterTheAssignment);
    }
    if (at == LeaveAt::AfterTheAssignment) leave();
    WorldGuard w(*pw.world);
    EXPECT_TRUE(w->territories.empty());
    EXPECT_FALSE(w->clients.contains(id));
    // What the others were told adds up to no land taken.
    std::set<PlayerId> seen;
    // Replays the messages as a client would: a list adds owners, a removal takes them out.
    // Draining also empties the inbox, so the next round starts from nothing.
    for (const auto& m : watcher.drain()) {
      if (const auto* t = std::get_if<ServerMsg::Territories>(&m.value)) {
        for (const auto& v : t->views) seen.insert(v.owner);
      } else if (const auto* gone = std::get_if<ServerMsg::TerritoriesGone>(&m.value)) {
        for (const auto& o : gone->owners) seen.erase(o);
      }
    }
    EXPECT_TRUE(seen.empty());
  }
  // A player who left and came back before the search ended gets the land.
  TestClient again;
  const PlayerId id{7};
  { again.join(*WorldGuard(*pw.world), id); }
  const auto search = begin_territory_search(*WorldGuard(*pw.world), id);
  ASSERT_TRUE(search.has_value());
  {
    WorldGuard w(*pw.world);
    ASSERT_TRUE(remove_player(*w, id, "P", 0, 0));
    // The returning player has a new connection under the same key. The search began for the old
    // one, and its result is still accepted because the key is what counts.
    again.join(*w, id).connection_id = 2;
  }
  EXPECT_TRUE(finish_territory_search(*WorldGuard(*pw.world), id,
                                      find_territory(*pw.nav, search->settings, search->others)));
  EXPECT_TRUE(WorldGuard(*pw.world)->clients.at(id).territory.has_value());
}

TEST(Territory, AFullPlanetIsNotSearchedAgainUntilLandIsFreed) {
  testing::LogCapture log;
  WorldState w{ServerConfig{}};
  TestClient a, b;
  const PlayerId ida{1}, idb{2}, idle{3};
  a.join(w, ida);
  b.join(w, idb);
  w.territories[idle] = Territory{Vec3d(0, 1, 0), kTerritoryRadius};  // a key gone without its capital
  ASSERT_TRUE(begin_territory_search(w, ida).has_value());
  // An empty result is remembered in the world, which makes the next two begin calls return
  // nothing without searching. The log line is written once for the three refusals.
  EXPECT_FALSE(finish_territory_search(w, ida, std::nullopt)) << "the search found no room";
  EXPECT_FALSE(begin_territory_search(w, idb).has_value()) << "nothing was freed: no second search";
  EXPECT_FALSE(begin_territory_search(w, ida).has_value());
  EXPECT_EQ(log.count({"error nessun territorio libero per "}), 1u);
  ASSERT_TRUE(release_unfounded_territory(w, idle));
  const auto again = begin_territory_search(w, idb);
  ASSERT_TRUE(again.has_value()) << "land was freed: search again";
  // The released key held the sole territory, so the new copy of taken places is empty.
  EXPECT_TRUE(again->others.empty());
}

// Keys that join and leave as fast as the server admits them, through real
// connections: once the last one left, every territory is free again.
TEST(TerritoryChurn, EightyShortLivedKeysLeaveEveryTerritoryFree) {
  PlanetWorld pw;
  StartOptions opts = testing::without_navigation();
  opts.nav = pw.nav;
  opts.workers = 2;
  // Lifts the limit on new identities so that it cannot turn away any of the 80 keys and end a
  // lane early.
  opts.new_identities.burst = 1e9;
  ServerConfig cfg;
  cfg.max_players = 200;
  auto started = start_server(cfg, testing::loopback0(), std::nullopt, std::move(opts));
  ASSERT_TRUE(started.ok()) << started.error().what();
  ServerHandle server = std::move(*started);
  std::atomic<int> assigned_before_leave{0};
  {
    testing::ClientRuntime rt;
    // Four at a time: some leave at once (before their search starts or
    // while it runs), some after the first messages of their join, some
    // once they were told their territory.
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < 4; ++lane) {
      // The lane number is copied because the loop changes it while the thread runs. The rest is
      // held by reference, which is sound because the threads are joined before this block ends.
      lanes.emplace_back([&, lane] {
        for (int i = 0; i < 20; ++i) {
          testing::LoopbackClient c(rt, server);
          ASSERT_TRUE(c.hello({.name = fmt::format("K{}-{}", lane, i)}).ok());
          std::vector<ServerMsg> seen;
          // Rotates through the three ways to leave: lane 0 leaves at once for i = 0, reads up to
          // two messages for i = 1 and waits for its land for i = 2. Adding the lane shifts the
          // cycle, so lanes that keep pace are in different cases.
          if ((i + lane) % 3 == 1) {
            for (int m = 0; m < 2 && c.next_message(); ++m) {}
          } else if ((i + lane) % 3 == 2) {
            // Pings bound the wait: a full planet assigns nothing.
            const auto told = [&] {
              return std::any_of(seen.begin(), seen.end(),
                                 [](const ServerMsg& m) { return testing::as<ServerMsg::TerritoryAssigned>(m); });
            };
            // Up to 3000 rounds with a pause of 10 ms give an assignment at least 30 seconds to
            // arrive, and then the client leaves without one.
            for (int p = 0; p < 3000 && !told(); ++p) {
              ASSERT_TRUE(c.send(protocol::ClientMsg::Ping{static_cast<std::uint64_t>(p)}).ok());
              ASSERT_TRUE(testing::read_until(c, seen, [](const ServerMsg& m) { return testing::as<ServerMsg::Pong>(m); }));
              if (!told()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (told()) ++assigned_before_leave;
          }
          ASSERT_TRUE(c.send(protocol::ClientMsg::Leave{}).ok());
          c.ends_within(std::chrono::seconds(60));
        }
      });
    }
    for (auto& t : lanes) t.join();
  }
  // A search may still be finishing after its client has gone, so the empty state is waited for
  // and not checked once.
  EXPECT_TRUE(quarn::testing::wait_until([&] {
    WorldGuard w(*server.world());
    return w->clients.empty() && w->territories.empty();
  })) << WorldGuard(*server.world())->territories.size() << " territories still held";
  // Without this the test would also pass if no territory had ever been handed out.
  EXPECT_GT(assigned_before_leave.load(), 0) << "searches did run and assign land";
}

}  // namespace
}  // namespace quarn::server
