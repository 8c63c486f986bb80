/*
 * Runs a real server on loopback and drives it with small clients, checking what a session sends,
 * refuses, logs and closes from the hello to the end of the connection. A test usually seeds or
 * inspects the shared world under a WorldGuard, then talks to the server through messages. The
 * guards sit in short blocks because a handler that needs the world lock would wait for as long as
 * the test held it. A Ping whose Pong is awaited serves as the barrier: a session takes its
 * messages in order, so whatever was sent before the Ping has been handled when the Pong is read.
 * Hooks in StartOptions replace server work with probes, and they run on the server's side, not on
 * the test's thread.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "../../core/tests/wait_until.hpp"
#include "log_capture.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/protocol/view_rules.hpp"
#include "loopback_client.hpp"
#include "quarn/server/close_codes.hpp"
#include "quarn/server/join.hpp"
#include "quarn/server/outbox.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/world_geometry.hpp"
#include "server_context.hpp"
#include "quarn/protocol/geometry.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quarn::server {
namespace {

using namespace std::chrono_literals;
using protocol::ClientMsg;
using protocol::ServerMsg;
using testing::ClientRuntime;
using testing::LogCapture;
using testing::LoopbackClient;
using testing::start_loopback_server;

// Gives the position of T among the alternatives of ServerMsg, read at compile time from a
// default-constructed T. tags_until reports messages by the same index, so expected sequences can
// be written as types and compared as numbers.
template <typename T>
constexpr std::size_t tag() {
  return protocol::ServerMsg(T{}).value.index();
}

// The world is filled before the hello so that each part of the join sequence has something to
// report: a running game, a territory, a chat line and two buildings on opposite sides of the
// planet. The whole list of tags is compared, so an added, missing or reordered message fails the
// test.
TEST(Join, QueuesEverythingAFreshClientNeedsInOrder) {
  auto server = start_loopback_server();
  const PlayerId other{7};
  {
    WorldGuard w(*server.world());
    w->game_started = true;
    w->config.late_join = true;
    w->territories[other] = Territory{Vec3d(0, 1, 0), 300.0};
    w->nav_debug_marks.push_back({1, 2, 3, 4});
    protocol::ChatLogLine line;
    line.text = "ciao";
    w->chat.recent.push_back({line, std::nullopt, std::nullopt});
    protocol::BuildingRecord b;
    b.id = 5;
    b.owner = other;
    b.at = Vec3d(0, 1, 0);
    w->buildings[5] = b;
  }
  ClientRuntime rt;
  LoopbackClient client(rt, server);
  {
    // This building needs the client's public key as its owner, so it can be added only once the
    // client object exists, and it must be there before the hello for the join to send it.
    WorldGuard w(*server.world());
    protocol::BuildingRecord mine;
    mine.id = 9;
    mine.owner = client.keys.public_key();
    mine.at = Vec3d(0, -1, 0);
    w->buildings[9] = mine;
  }
  ASSERT_TRUE(std::holds_alternative<protocol::Welcome>(client.hello({.name = "Anna"})->value));
  std::vector<ServerMsg> msgs;
  const auto tags = client.tags_until(tag<ServerMsg::Notice>(), &msgs);
  const std::vector<std::size_t> expected = {
      tag<ServerMsg::ChatHistory>(),   tag<ServerMsg::BalanceJson>(),    tag<ServerMsg::Clock>(),
      tag<ServerMsg::WeatherMarks>(),  tag<ServerMsg::PlayerList>(),     tag<ServerMsg::GameStarted>(),
      tag<ServerMsg::Territories>(),   tag<ServerMsg::UnitsReset>(),     tag<ServerMsg::VeinsReset>(),
      tag<ServerMsg::FelledTreesReset>(), tag<ServerMsg::BuildingsReset>(), tag<ServerMsg::Buildings>(),
      tag<ServerMsg::Notice>(),
  };
  EXPECT_EQ(tags, expected);
  // Stops the test on a wrong count, since the fixed positions used below would otherwise pick
  // other messages or read past the end.
  ASSERT_EQ(msgs.size(), expected.size());
  EXPECT_EQ(std::get<ServerMsg::Notice>(msgs.back().value).text, "Anna è entrato nel mondo");
  // Position 4 is the PlayerList in the expected order, counting ChatHistory as 0.
  const auto& list = std::get<ServerMsg::PlayerList>(msgs[4].value);
  ASSERT_EQ(list.players.size(), 1u);
  EXPECT_EQ(list.players[0].name, "Anna");
  EXPECT_EQ(list.phase, protocol::GamePhase::Running);
  // Only the player's own building: the other player's is far from any viewpoint.
  const auto& sent = std::get<ServerMsg::Buildings>(msgs[msgs.size() - 2].value).records;
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, 9u);
  WorldGuard w(*server.world());
  // The server remembers what it has sent: the known set must match the one record received,
  // without the other player's building 5.
  EXPECT_EQ(w->clients.at(client.keys.public_key()).known_buildings, IdSet{9});
}

// Anna's stream is read step by step: each wait consumes messages up to the one named, so the next
// wait starts after it.
TEST(Join, OthersSeeTheJoinAndTheGoodbye) {
  auto server = start_loopback_server();
  ClientRuntime rt;
  LoopbackClient anna(rt, server);
  ASSERT_TRUE(anna.hello({.name = "Anna"}).ok());
  // Takes Anna's own join notice off the stream. Without this the next wait for a Notice would
  // stop at hers instead of Bea's.
  anna.tags_until(tag<ServerMsg::Notice>());
  LoopbackClient bea(rt, server);
  ASSERT_TRUE(bea.hello({.name = "Bea"}).ok());
  std::vector<ServerMsg> seen;
  anna.tags_until(tag<ServerMsg::Notice>(), &seen);
  EXPECT_EQ(std::get<ServerMsg::Notice>(seen.back().value).text, "Bea è entrato nel mondo");
  anna.tags_until(tag<ServerMsg::PlayerList>(), &seen);  // the others' lists are coalesced: this one follows
  const auto& list = std::get<ServerMsg::PlayerList>(seen.back().value);
  ASSERT_EQ(list.players.size(), 2u);
  EXPECT_EQ(list.players[0].name, "Anna");

  ASSERT_TRUE(bea.send(ClientMsg::Leave{}).ok());
  // Drops what came before the Leave, so that the goodbye and the shorter list can be found only
  // among messages read from here on.
  seen.clear();
  anna.tags_until(tag<ServerMsg::PlayerList>(), &seen);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const ServerMsg& m) {
    const auto* n = std::get_if<ServerMsg::Notice>(&m.value);
    return n && n->text == "Bea si è congedato";
  })) << "the goodbye, then the list";
  EXPECT_EQ(std::get<ServerMsg::PlayerList>(seen.back().value).players.size(), 1u);
}

// Fells trees over the whole planet and works out independently which are visible from one point.
// The spectator must receive none of them on joining, and exactly the visible set after reporting
// that point as its view.
TEST(Join, ASpectatorWithoutAViewGetsNoTreesUntilItReportsOne) {
  auto server = start_loopback_server();
  const Vec3d here = unit(Vec3d(0.3, 0.2, 1.0));
  // Returns the direction reached by walking the given distance along the surface from `here`.
  // Distance divided by the planet's radius is the angle, and cosine and sine of it blend `here`
  // with a tangent at right angles to it.
  auto beside = [&](double units) {
    return unit(std::cos(units / kPlanet) * here + std::sin(units / kPlanet) * core::tangent_frame(here).t1);
  };
  std::vector<std::uint64_t> in_view;
  {
    WorldGuard w(*server.world());
    auto fell = [&](const Vec3d& at) {
      // A tree is identified by its grid cell, so the exact point is lost. It is indexed at the
      // cell's centre, and the visibility check below uses the same centre; measuring from the
      // original point could disagree for a tree at the edge of sight.
      const std::uint64_t tree = core::cell_id_at(at, 16384);
      w->felled_trees[tree] = w->game_time;
      index_felled_tree(*w, tree, *core::cell_center_dir(tree));
      return tree;
    };
    // Trees felled all over the planet, and three within sight of `here`.
    for (int i = 0; i < 3000; ++i) {
      // Sines and cosines of a growing angle scatter the points without a random generator, so
      // every run fells the same trees.
      const double t = i * 0.618;
      fell(unit(Vec3d(std::sin(t * 3.1), std::cos(t * 1.7), std::sin(t * 0.9 + 1.0))));
    }
    for (double d : {10.0, 900.0, 2500.0}) in_view.push_back(fell(beside(d)));
    // Some of the scattered trees may also lie within sight, so the expected set is collected from
    // the world and not just from the three placed on purpose.
    for (const auto& [tree, at] : w->felled_trees) {
      if (core::dot3(*core::cell_center_dir(tree), here) >= protocol::kTreeViewCos) in_view.push_back(tree);
    }
    // The three placed trees can enter the list twice, once by hand and once through the loop,
    // hence the removal of duplicates, which needs sorted input. The ids are later compared
    // element by element, so the server's list must be ascending too.
    std::sort(in_view.begin(), in_view.end());
    in_view.erase(std::unique(in_view.begin(), in_view.end()), in_view.end());
    spawn_unit(*w, PlayerId{3}, protocol::UnitKind::Soldier, protocol::single_point_path(beside(5000.0)));
  }
  ClientRuntime rt;
  LoopbackClient spectator(rt, server);
  ASSERT_TRUE(spectator.hello({.name = "Vedetta", .spectator = true}).ok());
  std::vector<ServerMsg> joined;
  const auto tags = spectator.tags_until(tag<ServerMsg::Notice>(), &joined);
  EXPECT_NE(std::find(tags.begin(), tags.end(), tag<ServerMsg::FelledTreesReset>()), tags.end())
      << "the reset marker still comes";
  EXPECT_EQ(std::find(tags.begin(), tags.end(), tag<ServerMsg::TreesFelled>()), tags.end())
      << "no felled tree of the planet before the spectator has a view";

  // Its view, zoomed in: the next sweep sends exactly the trees within sight.
  // A sweep follows each world tick's clock; three clocks after the view is
  // in, the trees are overdue.
  ASSERT_TRUE(spectator.send(ClientMsg::ReportView{here, 500.0f}).ok());
  std::vector<ServerMsg> later;
  testing::sync(spectator, later);
  int clocks = 0;
  // Reading stops at the trees or at the third clock, whichever comes first, so the last message
  // is either the answer or proof that it is overdue. The cast below gives null in the second
  // case.
  ASSERT_TRUE(testing::read_until(spectator, later, [&](const ServerMsg& m) {
    clocks += testing::as<ServerMsg::Clock>(m) ? 1 : 0;
    return testing::as<ServerMsg::TreesFelled>(m) != nullptr || clocks == 3;
  }));
  ASSERT_FALSE(later.empty());
  const auto* felled = testing::as<ServerMsg::TreesFelled>(later.back());
  ASSERT_NE(felled, nullptr) << "the view's trees once it is reported";
  EXPECT_EQ(felled->ids, in_view);
}

// Three clients cover the cases: a newcomer without territory, a spectator, and a player whose
// territory is put in the world before its hello. The hook only records who was asked for.
TEST(Join, StartsTerritoryAssignmentOnlyForPlayersWithoutOne) {
  std::mutex m;
  std::vector<PlayerId> asked;
  StartOptions opts;
  opts.hooks.assign_territory = [&](const WorldHandle&, const std::shared_ptr<nav::NavContext>&, const PlayerId& id) {
    // The hook is called from the server while the test's thread owns the vector, so both sides
    // take this mutex.
    std::lock_guard lock(m);
    asked.push_back(id);
  };
  auto server = start_loopback_server({}, opts);
  ClientRuntime rt;
  LoopbackClient newcomer(rt, server), spectator(rt, server), settled(rt, server);
  {
    WorldGuard w(*server.world());
    w->territories[settled.keys.public_key()] = Territory{Vec3d(0, 0, 1), 260.0};
  }
  for (auto* c : {&newcomer, &settled}) ASSERT_TRUE(c->hello().ok());
  ASSERT_TRUE(spectator.hello({.spectator = true}).ok());
  // A Pong to each client shows that its session is past the join, so a wrong request for the
  // spectator or the settled player would have had its chance to be recorded.
  for (auto* c : {&newcomer, &spectator, &settled}) {
    ASSERT_TRUE(c->send(ClientMsg::Ping{1}).ok());
    c->tags_until(tag<ServerMsg::Pong>());
  }
  std::lock_guard lock(m);
  // Comparing the whole vector also rules out a second request for the same newcomer.
  EXPECT_EQ(asked, std::vector<PlayerId>{newcomer.keys.public_key()});
}

TEST(Session, PingIsAnsweredAndLoadingIsClampedAndListedOnce) {
  auto server = start_loopback_server();
  ClientRuntime rt;
  LoopbackClient c(rt, server);
  ASSERT_TRUE(c.hello().ok());
  c.tags_until(tag<ServerMsg::WorldPrepProgress>());
  // Both values are above 100 and are clamped to it, so the second message changes nothing and
  // must not cause another list.
  ASSERT_TRUE(c.send(ClientMsg::LoadingStatus{250}).ok());
  ASSERT_TRUE(c.send(ClientMsg::LoadingStatus{255}).ok());
  ASSERT_TRUE(c.send(ClientMsg::Ping{42}).ok());
  std::vector<ServerMsg> seen;
  c.tags_until(tag<ServerMsg::Pong>(), &seen);
  EXPECT_EQ(std::get<ServerMsg::Pong>(seen.back().value).value, 42u);
  // The changed list follows within a load-status period, once. On a loaded
  // machine that period may end before the Ping is answered: the list then
  // comes before the Pong.
  const auto lists_loaded = [](const std::vector<ServerMsg>& msgs) {
    return std::any_of(msgs.begin(), msgs.end(), [](const ServerMsg& m) {
      const auto* list = std::get_if<ServerMsg::PlayerList>(&m.value);
      return list && !list->players.empty() && list->players.front().loading == 100;
    });
  };
  // A list already on its way may still show the earlier loading, so up to three are read before
  // giving up. The loop is skipped if the list arrived ahead of the Pong.
  for (int lists = 0; lists < 3 && !lists_loaded(seen); ++lists) {
    seen.clear();
    c.tags_until(tag<ServerMsg::PlayerList>(), &seen);
  }
  EXPECT_TRUE(lists_loaded(seen)) << "the list shows the loading clamped to 100";
  {
    WorldGuard w(*server.world());
    EXPECT_EQ(w->clients.at(c.keys.public_key()).loading_percent, 100);
  }
  // Once: a later change is the next list, so every flush between had its
  // chance to send the repeated 100 again.
  ASSERT_TRUE(c.send(ClientMsg::LoadingStatus{99}).ok());
  std::vector<ServerMsg> later;
  c.tags_until(tag<ServerMsg::PlayerList>(), &later);
  ASSERT_FALSE(later.empty());
  const auto* next = std::get_if<ServerMsg::PlayerList>(&later.back().value);
  ASSERT_TRUE(next) << "the session ended before the change was listed";
  ASSERT_FALSE(next->players.empty());
  EXPECT_EQ(next->players.front().loading, 99) << "the unchanged list went out again";
}

// A staff command's handling takes the world lock itself: the hook tells when
// it runs, and once the test holds the lock it waits for it.
TEST(Session, MessageWaitingForTheWorldLockDoesNotStallOtherConnections) {
  // The two flags, guarded by this mutex, fix the order: the hook reports that it runs, the test
  // takes the world lock and says so, and only then does the hook try for the same lock. Without
  // this handshake the command could finish before the lock was ever contended.
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false, held = false;
  StartOptions opts;
  opts.hooks.admin = [&](ServerContext& ctx, const PlayerId&, const protocol::AdminCommand&) {
    {
      std::unique_lock lock(mutex);
      running = true;
      changed.notify_all();
      EXPECT_TRUE(changed.wait_for(lock, 120s, [&] { return held; })) << "hung: the test never took the lock";
    }
    // Blocks here until the test's guard goes out of scope, which keeps this session's message
    // unfinished while another client connects.
    WorldGuard w(*ctx.world);
  };
  auto server = start_loopback_server({}, opts);
  ClientRuntime rt;
  LoopbackClient busy(rt, server);
  ASSERT_TRUE(busy.hello().ok());
  ASSERT_TRUE(busy.send(ClientMsg::Ping{0}).ok());
  busy.tags_until(tag<ServerMsg::Pong>());  // joined and reading
  ASSERT_TRUE(busy.send(ClientMsg::Admin{protocol::AdminCommand::Players{}}).ok());
  // This Ping waits behind the blocked command, so its Pong, read at the end of the test, can come
  // only after the command has got the lock and finished.
  ASSERT_TRUE(busy.send(ClientMsg::Ping{1}).ok());
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 120s, [&] { return running; })) << "hung: the command never reached its hook";
  }
  {
    WorldGuard w(*server.world());
    {
      // The flag is set with the world lock already in hand. Setting it earlier would let the hook
      // take the lock first.
      std::lock_guard lock(mutex);
      held = true;
    }
    changed.notify_all();  // the command's handling now waits for the lock held here
    // The lock is held until the late client is in: a stalled accept would
    // wait out the idle time-out and fail the opening.
    LoopbackClient late(rt, server);
    // An empty string means that the connection opened. The late client is declared after the
    // guard and so is destroyed before the lock is released.
    EXPECT_EQ(late.open(), "");
  }
  // The guard is gone by now, so the command completes and the session must go on to answer its
  // queued Ping.
  busy.tags_until(tag<ServerMsg::Pong>());
}

TEST(Session, ViewReportsWithNonFiniteOrZeroCentresAreRefused) {
  auto server = start_loopback_server();
  ClientRuntime rt;
  LoopbackClient c(rt, server);
  ASSERT_TRUE(c.hello().ok());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The four centres fail in different ways: not a number, zero length, finite but so large that
  // its squared length overflows to infinity, and infinite outright.
  for (Vec3d bad : {Vec3d(nan, 0, 0), Vec3d(0.0), Vec3d(1e300, 0, 0), Vec3d(INFINITY, 0, 0)}) {
    ASSERT_TRUE(c.send(ClientMsg::ReportView{bad, 10.0f}).ok());
  }
  // A valid centre after the bad ones shows that the session outlived them. Its length is 2, so a
  // stored value of length 1 would reveal normalisation.
  ASSERT_TRUE(c.send(ClientMsg::ReportView{Vec3d(0, 2, 0), 10.0f}).ok());
  ASSERT_TRUE(c.send(ClientMsg::Ping{1}).ok());
  c.tags_until(tag<ServerMsg::Pong>());
  WorldGuard w(*server.world());
  EXPECT_EQ(w->clients.at(c.keys.public_key()).focus, Vec3d(0, 2, 0)) << "stored as sent, not normalised";
}

// Checks the role needed by each command from both sides: an allowed one must reach the hook, a
// refused one must be answered with its reason and never get there.
TEST(Session, StaffCommandsNeedTheirRole) {
  bool ran = false;
  StartOptions opts;
  opts.hooks.admin = [&ran](ServerContext&, const PlayerId&, const protocol::AdminCommand&) { ran = true; };
  auto server = start_loopback_server({}, opts);
  ClientRuntime rt;
  LoopbackClient owner(rt, server);
  ASSERT_TRUE(owner.hello().ok());
  LoopbackClient user(rt, server);
  ASSERT_TRUE(user.hello().ok());
  // The user must have its entry in the world before the role is changed, because `at` throws for
  // a player who is not listed.
  testing::joined_sender(server, user.keys.public_key());
  {
    WorldGuard w(*server.world());
    w->clients.at(user.keys.public_key()).role = protocol::Role::Gm;
  }
  // A null refusal means that the command is expected to run.
  struct Case {
    protocol::AdminCommand cmd;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {protocol::AdminCommand::Players{}, nullptr},
      {protocol::AdminCommand::Clock{}, "comando riservato a admin o superiore"},
      {protocol::AdminCommand::Save{}, "comando riservato a admin o superiore"},
  };
  for (const auto& c : cases) {
    // Reset for each case, or a run from an earlier command would count for this one. The hook
    // writes the flag before the Pong is sent and the test reads it after the Pong arrives.
    ran = false;
    ASSERT_TRUE(user.send(ClientMsg::Admin{c.cmd}).ok());
    ASSERT_TRUE(user.send(ClientMsg::Ping{9}).ok());
    std::vector<ServerMsg> seen;
    user.tags_until(tag<ServerMsg::Pong>(), &seen);
    if (c.refusal) {
      EXPECT_FALSE(ran);
      ASSERT_GE(seen.size(), 2u);
      // The reply to the command must come immediately before the Pong, hence the second message
      // from the end.
      EXPECT_EQ(std::get<ServerMsg::CommandReply>(seen[seen.size() - 2].value).text, c.refusal);
    } else {
      EXPECT_TRUE(ran);
    }
  }
  // The same Save that the Gm was refused must run for the owner, whose role the test leaves as
  // the server gave it.
  ran = false;
  ASSERT_TRUE(owner.send(ClientMsg::Admin{protocol::AdminCommand::Save{}}).ok());
  ASSERT_TRUE(owner.send(ClientMsg::Ping{1}).ok());
  owner.tags_until(tag<ServerMsg::Pong>());
  EXPECT_TRUE(ran);
}

// Sends one identical order before and after the game starts, so the flag in the world is the one
// thing that can explain the different outcome.
TEST(Session, OrdersBeforeTheGameStartsChangeNoUnit) {
  auto server = start_loopback_server();
  ClientRuntime rt;
  LoopbackClient c(rt, server);
  ASSERT_TRUE(c.hello().ok());
  std::uint64_t villager = 0;
  {
    WorldGuard w(*server.world());
    villager = spawn_unit(*w, c.keys.public_key(), protocol::UnitKind::Villager,
                          protocol::single_point_path(Vec3d(0, 0, 1)))
                   .id;
  }
  auto order_and_sync = [&c, villager] {
    // The id 999 belongs to no unit spawned here. After the start the villager still gets its
    // task, so an unknown id does not spoil the order for the others.
    ASSERT_TRUE(c.send(ClientMsg::OrderUnits{{villager, 999}, protocol::UnitOrder{}}).ok());
    ASSERT_TRUE(c.send(ClientMsg::Ping{1}).ok());
    c.tags_until(tag<ServerMsg::Pong>());
  };
  order_and_sync();
  {
    WorldGuard w(*server.world());
    EXPECT_FALSE(w->units.at(villager).task.has_value());
    EXPECT_FALSE(w->unit_jobs.contains(villager));
    w->game_started = true;
  }
  order_and_sync();
  WorldGuard w(*server.world());
  EXPECT_TRUE(w->units.at(villager).task.has_value());
  EXPECT_EQ(w->unit_jobs.at(villager).phase, JobPhase::PlanWork);
}

TEST(Session, OversizedFrameEndsTheSessionAndRemovesThePlayer) {
  auto server = start_loopback_server();
  ClientRuntime rt;
  LoopbackClient c(rt, server);
  ASSERT_TRUE(c.hello().ok());
  // These four bytes are a frame's length, lowest byte first: 0x00100001 is 1 048 576 + 1. No body
  // follows, so the server must refuse on the length alone instead of waiting for the data.
  ASSERT_TRUE(c.write_raw({0x01, 0x00, 0x10, 0x00}).ok());  // 1 048 577
  const auto info = c.wait_closed();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->reason, "frame troppo grande: 1048577");
  // The player's entry may disappear a little after the client sees the close, so it is polled.
  // Each poll takes the lock and drops it again, leaving the server free to do the removal.
  EXPECT_TRUE(quarn::testing::wait_until([&] { return WorldGuard(*server.world())->clients.empty(); }))
      << "hung: the player is still connected";
}

TEST(Session, ClientThatStopsReadingIsClosedWhenItsQueueIsFull) {
  StartOptions opts;
  // The stalled write ends at its deadline and then finds the queue full: the
  // deadline leaves the loop below ample time to fill it, even under ASan on
  // a loaded machine (with 300 ms the write sometimes timed out first).
  opts.write_deadline = 2s;
  LogCapture log;
  auto server = start_loopback_server({}, opts);
  ClientRuntime rt;
  LoopbackClient c(rt, server);
  ASSERT_TRUE(c.hello({.name = "Lenta"}).ok());
  // The client reads nothing more; the server keeps queueing.
  ClientSender sender = testing::joined_sender(server, c.keys.public_key());
  const ServerMsg big = ServerMsg::Notice{std::string(4096, 'x')};
  // Twice the cap leaves a margin for messages the writer takes out before it stalls. With the cap
  // of 8192 seen in the log line below, 16384 messages are offered.
  for (std::uint64_t i = 0; i < 2 * kMaxPendingMessages; ++i) send_to_client(sender, big);
  EXPECT_TRUE(sender.closing());
  auto info = c.closed_without_reading(5s);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->code, 1u);
  EXPECT_EQ(info->reason, "client troppo lento (coda piena)");
  // Thousands of sends come after the queue has filled, yet the warning must appear once.
  EXPECT_EQ(log.count({"warning coda client piena (8192): connessione da chiudere: Lenta ["}), 1u) << "names the client";
}

// The counterpart of the full-queue test: the write deadline passes while the queue still has
// room, and the client must be told that reason.
TEST(Session, WriterThatTimesOutClosesTheConnectionInsteadOfGoingSilent) {
  StartOptions opts;
  opts.write_deadline = 300ms;
  auto server = start_loopback_server({}, opts);
  ClientRuntime rt;
  LoopbackClient c(rt, server);
  ASSERT_TRUE(c.hello().ok());
  ClientSender sender = testing::joined_sender(server, c.keys.public_key());
  // Far below the queue cap, far above what the stream's window takes.
  const ServerMsg big = ServerMsg::Notice{std::string(64 * 1024, 'x')};
  // 64 messages of 64 KiB make 4 MiB: enough bytes to block the stream, but a small number of
  // queue entries, and the queue is limited by entries.
  for (int i = 0; i < 64; ++i) send_to_client(sender, big);
  auto info = c.closed_without_reading(5s);
  // The sender is marked as closing when its queue overflows. It must still be unmarked here,
  // which shows that the close came from the writer's time-out.
  EXPECT_FALSE(sender.closing());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->code, kCloseWriteFailed);
  EXPECT_EQ(info->reason, kWriteTimeoutReason) << "not the full-queue reason";
}

TEST(AfterTheWelcome, LoadingToggledInALoopCostsOthersAFewCoalescedLists) {
  StartOptions opts;
  opts.budget = BudgetLimits{1e6, 1e6};  // this test is about the list, not the budget
  auto server = start_loopback_server({}, opts);
  ClientRuntime rt;
  LoopbackClient bystander(rt, server), toggler(rt, server);
  ASSERT_TRUE(bystander.hello({.name = "Bea"}).ok());
  ASSERT_TRUE(toggler.hello({.name = "Tom"}).ok());
  ASSERT_TRUE(bystander.send(ClientMsg::Ping{1}).ok());
  bystander.tags_until(tag<ServerMsg::Pong>());
  // The value alternates between 0 and 1, so nearly every message is a real change and none can be
  // dismissed as a repeat.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(toggler.send(ClientMsg::LoadingStatus{static_cast<std::uint8_t>(i % 2)}).ok());
  // A value the loop never sends, so a list showing 42 can only have been made after the last
  // toggle.
  ASSERT_TRUE(toggler.send(ClientMsg::LoadingStatus{42}).ok());
  ASSERT_TRUE(toggler.send(ClientMsg::Ping{2}).ok());
  toggler.tags_until(tag<ServerMsg::Pong>());  // every toggle has been handled
  // A later list shows where the toggler ended (a slow machine only makes it later).
  std::vector<ServerMsg> seen;
  ASSERT_TRUE(testing::read_until(bystander, seen, [](const ServerMsg& m) {
    const auto* list = testing::as<ServerMsg::PlayerList>(m);
    // Tom joined second and is at position 1. The size is checked first because an early list may
    // hold Bea alone.
    return list && list->players.size() > 1 && list->players.at(1).loading == 42;
  })) << "the toggler's last loading is never listed";
  // The 2001 changes cost the bystander a few coalesced lists, not one each;
  // the once-a-period rule itself is tested on a hand-driven clock
  // (PlayerList.EachClientGetsTheLatestListAtMostOncePerPeriod).
  const auto lists = std::count_if(seen.begin(), seen.end(),
                                   [](const ServerMsg& m) { return testing::as<ServerMsg::PlayerList>(m) != nullptr; });
  EXPECT_LT(lists, 100) << "2001 changes, coalesced";
}

TEST(AfterTheWelcome, AFlooderIsClosedAtItsFirstMessageOverBudgetWhileOthersStay) {
  StartOptions opts;
  opts.budget = BudgetLimits{50, 10};
  // Declared outside the block so that it outlives the server and the clients: the log is counted
  // after they are gone, with whatever they wrote while closing.
  LogCapture log;
  {
    auto server = start_loopback_server({}, opts);
    ClientRuntime rt;
    LoopbackClient bystander(rt, server), flooder(rt, server);
    ASSERT_TRUE(bystander.hello({.name = "Bea"}).ok());
    ASSERT_TRUE(flooder.hello({.name = "Flo"}).ok());
    std::vector<std::uint8_t> pings;
    for (std::uint64_t i = 0; i < 2000; ++i) {
      const auto frame = *protocol::encode_client_message(ClientMsg::Ping{i});
      pings.insert(pings.end(), frame.begin(), frame.end());
    }
    // All 2000 frames go out in a single write, far more than the budget allows at once.
    ASSERT_TRUE(flooder.write_raw(std::move(pings)).ok());
    std::vector<ServerMsg> seen;
    // No message has an index this high, so the wait never finds its tag and returns when the
    // connection ends, with everything received until then in `seen`.
    flooder.tags_until(tag<ServerMsg::Pong>() + 1000, &seen);  // until the connection ends
    const auto pongs = std::count_if(seen.begin(), seen.end(),
                                     [](const ServerMsg& m) { return std::holds_alternative<ServerMsg::Pong>(m.value); });
    // The burst's answers may still be queued when the close discards them, so
    // only the upper bound is certain.
    EXPECT_LE(pongs, 60) << "nothing beyond the budget was handled";
    auto info = flooder.closed_without_reading(2s);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->code, kCloseFlooding);
    EXPECT_EQ(info->reason, kFloodingReason);
    // The budget belongs to each connection: the bystander, on the same server, is still answered
    // after the flooder has been closed.
    ASSERT_TRUE(bystander.send(ClientMsg::Ping{7}).ok());
    std::vector<ServerMsg> answer;
    bystander.tags_until(tag<ServerMsg::Pong>(), &answer);
    EXPECT_EQ(std::get<ServerMsg::Pong>(answer.back().value).value, 7u);
  }
  EXPECT_EQ(log.count({"info Flo [", "(127.0.0.1:", "chiuso: troppi messaggi"}), 1u);
}

// Separates the two effects of a refusal: the player gets a reply to each command, while the log
// gets one line for the whole series, so repeated attempts cannot fill it.
TEST(AfterTheWelcome, RefusedStaffCommandsAreLoggedOncePerPlayerPerMinute) {
  LogCapture log;
  {
    auto server = start_loopback_server();
    ClientRuntime rt;
    LoopbackClient owner(rt, server), user(rt, server);
    ASSERT_TRUE(owner.hello().ok());
    ASSERT_TRUE(user.hello().ok());
    // The user says hello after the owner and keeps the role it was given, which is too low for
    // Save, so all 100 commands are refused.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(user.send(ClientMsg::Admin{protocol::AdminCommand::Save{}}).ok());
    ASSERT_TRUE(user.send(ClientMsg::Ping{1}).ok());
    const auto tags = user.tags_until(tag<ServerMsg::Pong>());
    EXPECT_EQ(std::count(tags.begin(), tags.end(), tag<ServerMsg::CommandReply>()), 100) << "each is still answered";
  }
  EXPECT_EQ(log.count({"warn", "(user) ha tentato un comando da admin"}), 1u);
}

}  // namespace
}  // namespace quarn::server
