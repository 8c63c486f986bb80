/*
 * Starts a real server on the loopback address and follows its background preparation the way a
 * client sees it. StartedOver points the server at an atlas folder through the environment, starts
 * it, joins one client and gathers the progress messages until the four stages are ready. One test
 * does this over a small generated planet and compares the reported counts with the navigation
 * data; the other does it with no atlas and looks for the logged message.
 */
#include "quarn/server/startup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "../../core/tests/env_guard.hpp"
#include "../../core/tests/test_dir.hpp"
#include "loopback_client.hpp"
#include "quarn/core/log.hpp"
#include "quarn/worldgen/planet.hpp"

namespace quarn::server {
namespace {

using protocol::PrepStage;
using protocol::ServerMsg;
using Stages = std::array<PrepStage, 4>;

bool all_ready(const Stages& s) {
  return std::all_of(s.begin(), s.end(), [](const PrepStage& p) { return p.ready; });
}

// A server started over QUARN_ATLAS_DIR = `atlas`, with its disk cache in `dir`.
struct StartedOver {
  // Members go in reverse order: the server stops first, then the environment is restored, and the
  // folder it worked in goes last.
  core::TestDir dir;
  core::EnvGuard env;
  std::optional<ServerHandle> server;

  void start(const std::filesystem::path& atlas) {
    // Both variables must be set before start_server is called. A failed start leaves only this
    // method, which is why the tests wrap the call in ASSERT_NO_FATAL_FAILURE.
    env.set("QUARN_ATLAS_DIR", atlas.string());
    env.set("QUARN_CACHE_DIR", (dir.path() / "cache").string());
    StartOptions opts;
    opts.workers = 2;
    auto s = start_server({}, testing::loopback0(), std::nullopt, std::move(opts));
    ASSERT_TRUE(s.ok()) << s.error().what();
    server = std::move(s).value();
  }

  // Joins one client and collects its load-status pushes until one shows
  // everything ready; then checks that the pushes stop.
  std::vector<Stages> progress_until_ready() {
    testing::ClientRuntime rt;
    testing::LoopbackClient client(rt, *server);
    EXPECT_TRUE(client.hello().ok());
    std::vector<Stages> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (seen.empty() || !all_ready(seen.back())) {
      // The time is looked at only between messages; a failed read ends the wait too. Either way
      // the stages seen so far are returned.
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the navigation data never became ready";
        return seen;
      }
      auto m = client.next_message();
      if (!m) {
        ADD_FAILURE() << m.error().what();
        return seen;
      }
      if (auto* p = std::get_if<ServerMsg::WorldPrepProgress>(&m->value)) seen.push_back(p->stages);
    }
    // The ping gives the check an end: whatever arrives before its pong is collected, and no
    // progress message may be among it.
    EXPECT_TRUE(client.send(protocol::ClientMsg::Ping{1}).ok());
    std::vector<ServerMsg> after;
    client.tags_until(ServerMsg(ServerMsg::Pong{}).value.index(), &after);
    for (const auto& m : after) EXPECT_FALSE(std::holds_alternative<ServerMsg::WorldPrepProgress>(m.value));
    return seen;
  }
};

// A stage once ready stays ready, and the fine faces only count up.
void expect_monotonic(const std::vector<Stages>& seen) {
  for (std::size_t k = 1; k < seen.size(); ++k) {
    // For bools, less-or-equal fails only when true is followed by false, that is, when a ready
    // stage is no longer ready.
    for (std::size_t s = 0; s < 4; ++s) EXPECT_LE(seen[k - 1][s].ready, seen[k][s].ready) << k << " " << s;
    EXPECT_LE(seen[k - 1][2].done, seen[k][2].done);
  }
}

TEST(ServerStartup, BuildsRiversVeinsAndGridsOfASyntheticPlanetInTheBackground) {
  StartedOver s;
  worldgen::PlanetOptions planet;
  planet.seed = 2;
  planet.detail_radius = 0.01;
  planet.threads = 2;
  ASSERT_TRUE(worldgen::write_planet(s.dir.path() / "assets", planet).ok());
  ASSERT_NO_FATAL_FAILURE(s.start(s.dir.path() / "assets" / "atlas"));

  const auto seen = s.progress_until_ready();
  ASSERT_FALSE(seen.empty());
  expect_monotonic(seen);
  const Stages& last = seen.back();
  const auto nav = s.server->nav();
  ASSERT_TRUE(nav && nav->river_near.is_set() && nav->rivers.is_set() && nav->vein_points.is_set());
  EXPECT_GT(last[0].done, 0u);
  // The client's last counts are held against the data itself, so a stage that reports ready with
  // a stale count fails.
  EXPECT_EQ(last[0].done, nav->river_near.get()->size());
  EXPECT_GT(last[1].done, 0u);
  EXPECT_EQ(last[1].done, nav->vein_points.get()->points.size());
  // The six faces of the cube are done, 6 of 6.
  EXPECT_EQ(last[2], (PrepStage{true, 6, 6}));
  EXPECT_GT(last[3].done, 0u);
  EXPECT_EQ(last[3].done, nav->coarse_walkable.load());
  {
    WorldGuard w(*s.server->world());
    EXPECT_EQ(w->veins.size(), last[1].done);
  }
  // The composite models beside the atlas give the buildings their footprints.
  EXPECT_FALSE(std::all_of(nav->building_composites.begin(), nav->building_composites.end(),
                           [](const auto& kind) { return kind.second.empty(); }));
  EXPECT_TRUE(s.server->fatal_errors().empty());
}

TEST(ServerStartup, MissingAtlasIsLoggedAndTheServerStillBecomesReady) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
  auto logger = core::log("quarn_server");
  // Attached before the start, so that messages logged during startup are caught. The buffer keeps
  // the last 256.
  logger->sinks().push_back(sink);
  StartedOver s;
  ASSERT_NO_FATAL_FAILURE(s.start(s.dir.path() / "no-atlas"));

  const auto seen = s.progress_until_ready();
  ASSERT_FALSE(seen.empty());
  expect_monotonic(seen);
  // No rivers and no veins: both stages are ready and empty.
  EXPECT_EQ(seen.back()[0], (PrepStage{true, 0, 0}));
  EXPECT_EQ(seen.back()[1], (PrepStage{true, 0, 0}));
  // A stage can be ready with nothing behind it: the rivers count as ready here although they were
  // never set.
  EXPECT_FALSE(s.server->nav()->rivers.is_set());
  EXPECT_TRUE(s.server->fatal_errors().empty());
  // The server has to be gone before the sink is taken off, since its threads may log and the list
  // of sinks is not locked. pop_back relies on the sink still being the last one.
  s.server.reset();
  logger->sinks().pop_back();

  const auto lines = sink->last_formatted();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("atlante non trovato in") != std::string::npos && l.find("no-atlas") != std::string::npos;
  }));
}

}  // namespace
}  // namespace quarn::server
