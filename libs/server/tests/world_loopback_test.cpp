// A whole game over QUIC on loopback: two players join the synthetic planet,
// one founds its capital and places a building; both see it happen.

#include <gtest/gtest.h>

#include <algorithm>

#include "loopback_client.hpp"
#include "planet_world.hpp"
#include "quarn/server/world_geometry.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quarn::server {
namespace {

using protocol::BuildingKind;
using protocol::ClientMsg;
using protocol::ServerMsg;
using testing::ClientRuntime;
using testing::LoopbackClient;
using testing::as;
using testing::read_until;
using testing::sync;

// Collects the records of every Buildings message in the log. A building that was sent twice is
// counted twice, so the exact counts below depend on clearing the log at the right moment.
std::vector<protocol::BuildingRecord> buildings_in(const std::vector<ServerMsg>& log) {
  std::vector<protocol::BuildingRecord> out;
  for (const auto& m : log) {
    if (const auto* b = as<ServerMsg::Buildings>(m)) out.insert(out.end(), b->records.begin(), b->records.end());
  }
  return out;
}

// Keeps the order of arrival, so the last record with a given id is the unit's newest state. The
// check on the stopped builder relies on this.
std::vector<protocol::UnitRecord> units_in(const std::vector<ServerMsg>& log) {
  std::vector<protocol::UnitRecord> out;
  for (const auto& m : log) {
    if (const auto* u = as<ServerMsg::Units>(m)) out.insert(out.end(), u->records.begin(), u->records.end());
  }
  return out;
}

// The logs grow with each read, and a read stops at the first message that matches, which is then
// the last in the log. That is why back() can be taken as the awaited message, and why whatever is
// checked after a wait must have been sent before it.
TEST(WorldLoopback, FounderAndAPlayerInViewSeeTheCapitalAndTheNewSite) {
  testing::PlanetWorld planet;
  StartOptions opts;
  opts.nav = planet.nav;
  opts.workers = 2;
  opts.idle_timeout = std::chrono::seconds(20);
  // Reports all four preparation stages as ready, whatever the state of the world.
  opts.hooks.prep_status = [](const WorldHandle&, const nav::NavContext&) {
    std::array<protocol::PrepStage, 4> s{};
    for (auto& st : s) st.ready = true;
    return s;
  };
  auto started = start_server({}, testing::loopback0(), std::nullopt, std::move(opts));
  ASSERT_TRUE(started.ok()) << started.error().what();
  ServerHandle server = std::move(started).value();

  ClientRuntime rt;
  LoopbackClient anna(rt, server), bea(rt, server);
  std::vector<ServerMsg> a_log, b_log;
  ASSERT_TRUE(anna.hello({.name = "Anna"}).ok());
  ASSERT_TRUE(bea.hello({.name = "Bea"}).ok());
  auto territory = [](const ServerMsg& m) { return as<ServerMsg::TerritoryAssigned>(m) != nullptr; };
  ASSERT_TRUE(read_until(anna, a_log, territory));
  ASSERT_TRUE(read_until(bea, b_log, territory));
  const Vec3d home = std::get<ServerMsg::TerritoryAssigned>(a_log.back().value).center;
  const Vec3d bea_home = std::get<ServerMsg::TerritoryAssigned>(b_log.back().value).center;
  // The two territories must keep a minimum distance, so Bea does not see Anna's land from her own
  // home and has to move her view there.
  EXPECT_GE(surface_distance(home, bea_home), 560.0);

  // Before the game starts a staff spawn creates nothing, and says so once it ran.
  ASSERT_TRUE(anna.send(ClientMsg::Admin{protocol::AdminCommand::Spawn{protocol::UnitKind::Soldier, home, 3}}).ok());
  ASSERT_TRUE(read_until(anna, a_log, [](const ServerMsg& m) { return as<ServerMsg::CommandReply>(m) != nullptr; }));
  // The number in the reply counts the units created, not the 3 that were asked for.
  EXPECT_EQ(std::get<ServerMsg::CommandReply>(a_log.back().value).text, "spawn di 0 Soldier");

  // Bea looks at Anna's land; both have loaded.
  ASSERT_TRUE(bea.send(ClientMsg::ReportView{home, 600.0f}).ok());
  for (auto* c : {&anna, &bea}) ASSERT_TRUE(c->send(ClientMsg::LoadingStatus{100}).ok());
  // Messages on different connections have no order among each other. Both clients wait here until
  // the server has caught up; otherwise Anna's founding could be handled before Bea's view or
  // loading report, and Bea would miss part of it.
  sync(bea, b_log);
  sync(anna, a_log);

  ASSERT_TRUE(anna.send(ClientMsg::FoundCapital{home, 0.0f}).ok());
  // The first Units message ends the wait, so the game start and the buildings checked below must
  // reach both clients ahead of the villagers.
  auto villagers_arrived = [](const ServerMsg& m) { return as<ServerMsg::Units>(m) != nullptr; };
  ASSERT_TRUE(read_until(anna, a_log, villagers_arrived));
  ASSERT_TRUE(read_until(bea, b_log, villagers_arrived));
  for (const auto* log : {&a_log, &b_log}) {
    EXPECT_TRUE(std::any_of(log->begin(), log->end(), [](const auto& m) { return as<ServerMsg::GameStarted>(m); }));
    const auto built = buildings_in(*log);
    EXPECT_EQ(std::count_if(built.begin(), built.end(), [](const auto& b) { return b.capital; }), 1);
    EXPECT_GT(built.size(), 80u) << "the hall and its ring wall";
  }
  const auto villagers = units_in(a_log);
  ASSERT_EQ(villagers.size(), 5u);
  // Compares whole records and not just ids: an onlooker gets the same data about the villagers as
  // their owner.
  EXPECT_EQ(units_in(b_log), villagers);

  std::vector<std::uint64_t> builders;
  for (const auto& v : villagers) builders.push_back(v.id);
  const Vec3d field = testing::PlanetWorld::toward(home, 45, 70);
  ASSERT_TRUE(anna.send(ClientMsg::PlaceBuilding{BuildingKind::CerealField, field, 0.5f, {}, builders}).ok());
  // Waits for a unit whose task is Build instead of any Units message, since other updates may
  // come in between. Looking at the first record is enough, as the five builders are expected in
  // one message.
  auto builders_sent = [](const ServerMsg& m) {
    const auto* u = as<ServerMsg::Units>(m);
    return u && u->records.front().task && std::holds_alternative<protocol::UnitOrder::Build>(u->records.front().task->value);
  };
  // Clears only what was already read. Answers to the placement that are still on their way are
  // added by the next read, so clearing after the send loses nothing and leaves the new site as
  // the only building in each log.
  a_log.clear();
  b_log.clear();
  ASSERT_TRUE(read_until(anna, a_log, builders_sent));
  ASSERT_TRUE(read_until(bea, b_log, builders_sent));
  for (const auto* log : {&a_log, &b_log}) {
    const auto sites = buildings_in(*log);
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites[0].kind, BuildingKind::CerealField);
    EXPECT_FALSE(sites[0].complete);
    const auto ordered = units_in(*log);
    ASSERT_EQ(ordered.size(), 5u);
    // The server assigns the site's id, so it has to be taken from the building record. Each
    // builder's task must point to that same id.
    for (const auto& u : ordered) EXPECT_EQ(u.task, protocol::UnitOrder(protocol::UnitOrder::Build{sites[0].id}));
  }

  // Once the game runs, a staff spawn answers with what was actually created, after the units.
  a_log.clear();
  const Vec3d yard = testing::PlanetWorld::toward(home, 200, 60);
  ASSERT_TRUE(anna.send(ClientMsg::Admin{protocol::AdminCommand::Spawn{protocol::UnitKind::Soldier, yard, 3}}).ok());
  // The units are sent before the reply, so once the reply is here the soldiers are already in the
  // log and can be counted without another wait.
  ASSERT_TRUE(read_until(anna, a_log, [](const ServerMsg& m) { return as<ServerMsg::CommandReply>(m) != nullptr; }));
  EXPECT_EQ(std::get<ServerMsg::CommandReply>(a_log.back().value).text, "spawn di 3 Soldier");
  // The builders' jobs run meanwhile and send their own updates: count the soldiers.
  const auto spawned = units_in(a_log);
  EXPECT_EQ(std::count_if(spawned.begin(), spawned.end(), [](const auto& u) { return u.kind == protocol::UnitKind::Soldier; }), 3);

  // The small requests: the directory, a navigation region, a stop, a demolition.
  const std::uint64_t site = buildings_in(b_log).front().id;
  a_log.clear();
  b_log.clear();
  ASSERT_TRUE(anna.send(ClientMsg::RequestPlayerDirectory{}).ok());
  ASSERT_TRUE(anna.send(ClientMsg::RequestNavRegion{home, 0.0005f, true}).ok());
  ASSERT_TRUE(anna.send(ClientMsg::StopUnits{{builders.front()}}).ok());
  // The demolition goes last because its answer ends the wait below. The directory, the region and
  // the stopped builder's update are then expected in Anna's log already; sent earlier, it could
  // end the wait before they arrive.
  ASSERT_TRUE(anna.send(ClientMsg::Demolish{site}).ok());
  auto gone = [](const ServerMsg& m) { return as<ServerMsg::BuildingsGone>(m) != nullptr; };
  ASSERT_TRUE(read_until(anna, a_log, gone));
  ASSERT_TRUE(read_until(bea, b_log, gone));
  EXPECT_EQ(std::get<ServerMsg::BuildingsGone>(a_log.back().value).ids, std::vector<std::uint64_t>{site});
  const auto directory = std::find_if(a_log.begin(), a_log.end(), [](const auto& m) { return as<ServerMsg::PlayerDirectory>(m); });
  ASSERT_NE(directory, a_log.end());
  EXPECT_EQ(std::get<ServerMsg::PlayerDirectory>(directory->value).rows.size(), 2u);
  const auto region = std::find_if(a_log.begin(), a_log.end(), [](const auto& m) { return as<ServerMsg::NavRegionCells>(m); });
  ASSERT_NE(region, a_log.end());
  EXPECT_FALSE(std::get<ServerMsg::NavRegionCells>(region->value).cells.empty());
  // The stopped builder's last update has no task (the others' jobs may send theirs).
  std::optional<protocol::UnitRecord> stopped;
  // Overwrites on each match, so the newest record of the builder remains. An earlier one may
  // still carry the Build task.
  for (const auto& u : units_in(a_log)) {
    if (u.id == builders.front()) stopped = u;
  }
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->task.has_value());
  // Errors inside the server do not have to show in the messages to the clients, so they are asked
  // for separately at the end.
  EXPECT_TRUE(server.fatal_errors().empty());
}

}  // namespace
}  // namespace quarn::server
