// What one signed-in player can make the server do to the others: repeated
// unit ids, lists longer than what the sender owns, large batches of changes,
// queues that grow without end. A bystander stays answered and connected.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "loopback_client.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/server/buildings.hpp"
#include "quarn/server/close_codes.hpp"
#include "quarn/server/outbox.hpp"
#include "quarn/server/path_budget.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/unit_lists.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/view_updates.hpp"
#include "quarn/server/world_geometry.hpp"
#include "test_inbox.hpp"

namespace quarn::server {
namespace {

using namespace std::chrono_literals;
using protocol::ClientMsg;
using protocol::ServerMsg;
using protocol::UnitKind;
using protocol::UnitOrder;
using testing::ClientRuntime;
using testing::LogCapture;
using testing::LoopbackClient;
using testing::TestClient;

const Vec3d kCamp = unit(Vec3d(0.2, 0.1, 1.0));

std::vector<std::uint64_t> spawn_villagers(WorldState& w, const PlayerId& owner, std::size_t n) {
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < n; ++i) {
    ids.push_back(spawn_unit(w, owner, UnitKind::Villager, protocol::single_point_path(kCamp)).id);
  }
  return ids;
}

// One ping, reading whatever comes before its pong.
void ping(LoopbackClient& c, std::uint64_t value) {
  EXPECT_TRUE(c.send(ClientMsg::Ping{value}).ok());
  for (int i = 0; i < 100000; ++i) {
    auto m = c.next_message();
    if (!m) {
      ADD_FAILURE() << "connection ended while waiting for pong " << value;
      return;
    }
    if (const auto* p = std::get_if<ServerMsg::Pong>(&m->value); p && p->value == value) return;
  }
  ADD_FAILURE() << "no pong " << value;
}

std::chrono::nanoseconds process_cpu_time() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

TEST(UnitLists, ListsLongerThanWhatTheSenderOwnsAreRefusedAndRepeatsDropped) {
  WorldState w{ServerConfig{}};
  const PlayerId me{1}, other{2};
  spawn_villagers(w, me, 3);
  struct Case {
    std::size_t count;
    bool refused;
  };
  const std::size_t most = 3 + kUnitListSlack;  // what it owns, and units that died on the way
  for (const auto& [count, refused] :
       std::vector<Case>{{0, false}, {3, false}, {most, false}, {most + 1, true}, {1000000, true}}) {
    EXPECT_EQ(unit_list_refusal(w, me, count).has_value(), refused) << count;
  }
  EXPECT_EQ(unit_list_refusal(w, me, most + 1), most);
  EXPECT_EQ(unit_list_refusal(w, other, kUnitListSlack + 1), kUnitListSlack) << "who owns nothing lists little";
  std::vector<std::uint64_t> ids{5, 3, 5, 5, 1, 3};
  drop_repeated_ids(ids);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{5, 3, 1}));
}

TEST(UnitLists, AWorkOrderForManyUnitsFillsTheSlotsOnceEach) {
  WorldState w{ServerConfig{}};
  const PlayerId me{1};
  NewBuilding b;
  b.owner = me;
  b.kind = protocol::BuildingKind::CerealField;  // three worker slots
  b.position = kCamp;
  b.complete = true;
  const std::uint64_t field = insert_building(w, std::move(b)).id;
  auto ids = spawn_villagers(w, me, 5);
  const auto first = order_units(w, ids, me, UnitOrder::Work{field, 0}, 0.0);
  ASSERT_EQ(first.size(), 3u) << "three slots, five villagers";
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(std::get<UnitOrder::Work>(first[k].task->value).slot, k);
  // Ordered again, in another order: each keeps a slot of its own.
  std::reverse(ids.begin(), ids.begin() + 3);
  const auto again = order_units(w, std::vector<std::uint64_t>(ids.begin(), ids.begin() + 3), me,
                                 UnitOrder::Work{field, 0}, 1.0);
  ASSERT_EQ(again.size(), 3u);
  std::vector<std::uint8_t> slots;
  for (const auto& r : again) slots.push_back(std::get<UnitOrder::Work>(r.task->value).slot);
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(slots, (std::vector<std::uint8_t>{0, 1, 2}));
}

TEST(FanOut, AnotherPlayersLargeBatchReachesABystanderCoalescedWithTheSweep) {
  WorldState w{ServerConfig{}};
  const PlayerId owner{1}, bystander{2};
  TestClient mine, theirs;
  mine.join(w, owner).focus = kCamp;
  auto& watcher = theirs.join(w, bystander);
  watcher.focus = kCamp;
  watcher.spectator = true;  // sees everywhere: every unit stays in its view
  const auto ids = spawn_villagers(w, owner, kDirectFanOut + 50);
  std::vector<protocol::UnitRecord> changed;
  for (const auto id : ids) changed.push_back(w.units.at(id));
  auto units_in = [](TestClient& c) {
    std::size_t n = 0;
    for (const auto& m : c.drain_of<ServerMsg::Units>()) n += m.records.size();
    return n;
  };
  // The same batch many times over: the owner gets every copy, the bystander none yet.
  for (int k = 0; k < 10; ++k) send_unit_updates_in_view(w, changed);
  EXPECT_EQ(units_in(mine), 10 * ids.size());
  EXPECT_EQ(units_in(theirs), 0u);
  send_visible_world(w);
  (void)units_in(mine);
  EXPECT_EQ(units_in(theirs), ids.size()) << "each changed unit once";
  // A small batch still goes at once.
  send_unit_update_in_view(w, w.units.at(ids[0]));
  EXPECT_EQ(units_in(theirs), 1u);
  // A client whose queue is already long gets no deferred units: they wait,
  // coalesced, until it has read.
  send_unit_updates_in_view(w, changed);
  const std::string filler(64 * 1024, 'x');
  while (theirs.queue.sender.pending_bytes() < kDeferredQueueBytes) send_to_client(theirs.queue.sender, ServerMsg::Notice{filler});
  for (int k = 0; k < 3; ++k) send_visible_world(w);
  EXPECT_EQ(units_in(theirs), 0u);
  send_visible_world(w);
  EXPECT_EQ(units_in(theirs), ids.size()) << "once it caught up";
}

TEST(QueueTotal, TheLargestQueueGoesWhenAllTogetherPassTheCap) {
  WorldState w{ServerConfig{}};
  TestClient small, large;
  small.join(w, PlayerId{1}, "Piccolo");
  large.join(w, PlayerId{2}, "Grande");
  LogCapture log;
  for (int k = 0; k < 4; ++k) send_to_client(small.queue.sender, ServerMsg::Notice{std::string(1000, 'x')});
  for (int k = 0; k < 10; ++k) send_to_client(large.queue.sender, ServerMsg::Notice{std::string(1000, 'x')});
  EXPECT_TRUE(enforce_queue_total(w, 20000).empty()) << "within the cap";
  EXPECT_EQ(enforce_queue_total(w, 12000), std::vector<PlayerId>{PlayerId{2}});
  EXPECT_EQ(log.count({"warning code dei client oltre 12000 byte in tutto: chiuso Grande ["}), 1u);
}

TEST(QueueTotal, SpectatorsGoBeforePlayersAndTheOwnerLast) {
  WorldState w{ServerConfig{}};
  TestClient owner, player, watcher_a, watcher_b;
  owner.join(w, PlayerId{1}, "Owner");
  player.join(w, PlayerId{2}, "Player");
  watcher_a.join(w, PlayerId{3}, "WatcherA").spectator = true;
  watcher_b.join(w, PlayerId{4}, "WatcherB").spectator = true;
  w.owner = PlayerId{1};
  const auto fill = [](TestClient& c, int kb) {
    for (int k = 0; k < kb; ++k) send_to_client(c.queue.sender, ServerMsg::Notice{std::string(1000, 'x')});
  };
  fill(owner, 30);  // the largest queues are the players'
  fill(player, 20);
  fill(watcher_a, 5);
  fill(watcher_b, 8);
  struct Case {
    std::uint64_t cap;
    std::vector<PlayerId> closed;
  };
  const std::vector<Case> cases = {
      {60000, {PlayerId{4}}},                            // one spectator is enough, the larger
      {52000, {PlayerId{4}, PlayerId{3}}},               // both spectators, no player
      {40000, {PlayerId{4}, PlayerId{3}, PlayerId{2}}},  // then players, the owner kept
      {10000, {PlayerId{4}, PlayerId{3}, PlayerId{2}, PlayerId{1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(enforce_queue_total(w, c.cap), c.closed) << c.cap;
}

// A server whose game runs, an attacker owning a few villagers and a bystander
// who looks at them.
struct Arena {
  LogCapture log;
  ServerHandle server = testing::start_loopback_server();
  ClientRuntime rt;
  LoopbackClient bystander{rt, server}, attacker{rt, server};
  std::vector<std::uint64_t> villagers;

  Arena() {
    EXPECT_TRUE(bystander.hello({.name = "Bea"}).ok());
    EXPECT_TRUE(attacker.hello({.name = "Max"}).ok());
    // Both sides joined before the world is touched: the entries below exist.
    testing::joined_sender(server, bystander.keys.public_key());
    testing::joined_sender(server, attacker.keys.public_key());
    WorldGuard w(*server.world());
    w->game_started = true;
    villagers = spawn_villagers(*w, attacker.keys.public_key(), 20);
    w->clients.at(bystander.keys.public_key()).focus = kCamp;
    w->clients.at(attacker.keys.public_key()).focus = kCamp;
    send_visible_world(*w);  // both know every unit from now on
  }
};

TEST(HostilePlayer, RepeatedIdFloodsAreRefusedWhileABystanderStaysAnswered) {
  Arena a;
  const auto cpu0 = process_cpu_time();
  const std::uint64_t id = a.villagers.front();
  // One frame of about a million copies of one owned id, nine moves of as
  // many, twelve orders of 60,000.
  ASSERT_TRUE(a.attacker.send(ClientMsg::OrderUnits{std::vector<std::uint64_t>(1000000, id), UnitOrder::Chop{}}).ok());
  for (int k = 0; k < 9; ++k) {
    ASSERT_TRUE(a.attacker.send(ClientMsg::MoveUnits{std::vector<std::uint64_t>(1000000, id), kCamp}).ok());
  }
  for (int k = 0; k < 12; ++k) {
    ASSERT_TRUE(a.attacker.send(ClientMsg::OrderUnits{std::vector<std::uint64_t>(60000, id), UnitOrder::Chop{}}).ok());
  }
  ASSERT_TRUE(a.attacker.send(ClientMsg::StopUnits{std::vector<std::uint64_t>(60000, id)}).ok());
  for (std::uint64_t k = 0; k < 5; ++k) ping(a.bystander, k);
  std::vector<ServerMsg> seen;
  testing::sync(a.attacker, seen);  // every attack handled
  // Before the lists were bounded the nine moves alone kept the world locked,
  // and a core busy, for minutes. Processor time (the client's encryption
  // included) is what a loaded test machine's scheduling leaves alone.
  EXPECT_LT(process_cpu_time() - cpu0, 30s);
  {
    WorldGuard w(*a.server.world());
    EXPECT_FALSE(w->units.at(id).task.has_value()) << "refused lists change nothing";
    EXPECT_TRUE(w->clients.contains(a.bystander.keys.public_key()));
  }
  EXPECT_EQ(a.log.count({"info Max [", "(127.0.0.1:", "ordine di 1000000 unità rifiutato, ne possiede 20 (al più 84 per lista)"}), 1u)
      << "one line a minute per player";
  EXPECT_EQ(a.log.count({"unità rifiutato, ne possiede"}), 1u);
  // An honest list with a repeat orders each unit once: the order's own
  // update (the world's steps may send more of these units after it).
  ASSERT_TRUE(a.attacker.send(ClientMsg::OrderUnits{{id, id, a.villagers[1]}, UnitOrder::Chop{}}).ok());
  seen.clear();
  testing::sync(a.attacker, seen);
  const auto update = std::find_if(seen.begin(), seen.end(),
                                   [](const ServerMsg& m) { return std::holds_alternative<ServerMsg::Units>(m.value); });
  ASSERT_NE(update, seen.end());
  std::vector<std::uint64_t> ids;
  for (const auto& r : std::get<ServerMsg::Units>(update->value).records) ids.push_back(r.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{std::min(id, a.villagers[1]), std::max(id, a.villagers[1])}));
  EXPECT_TRUE(WorldGuard(*a.server.world())->units.at(id).task.has_value());
}

TEST(HostilePlayer, LargeOrdersDoNotFillANonReadingBystandersQueue) {
  Arena a;
  {
    WorldGuard w(*a.server.world());
    const auto more = spawn_villagers(*w, a.attacker.keys.public_key(), 1000);
    a.villagers.insert(a.villagers.end(), more.begin(), more.end());
  }
  const ClientSender bystander = testing::joined_sender(a.server, a.bystander.keys.public_key());
  // The bystander reads nothing; every order changes all of the attacker's units.
  for (int k = 0; k < 60; ++k) {
    ASSERT_TRUE(a.attacker.send(ClientMsg::OrderUnits{a.villagers, UnitOrder::Chop{}}).ok());
  }
  std::vector<ServerMsg> seen;
  testing::sync(a.attacker, seen);
  EXPECT_FALSE(bystander.closing());
  EXPECT_LT(bystander.pending_bytes(), 4u << 20) << "others' orders wait for the sweep, coalesced";
}

// A small request with a large answer: a client gets the region answers its
// byte budget holds, not one per request, and more only as the budget's clock
// refills it (the test moves that clock; the wall clock decides nothing).
TEST(HostilePlayer, NavigationRegionAnswersKeepToTheClientsByteBudget) {
  Arena a;
  using Clock = TokenBucket::Clock;
  const auto start = Clock::now();
  auto moved = std::make_shared<std::atomic<Clock::rep>>(0);
  {
    WorldGuard w(*a.server.world());
    w->clients.at(a.attacker.keys.public_key()).region_budget =
        std::make_shared<RegionBudget>([start, moved] { return start + Clock::duration(moved->load()); });
  }
  constexpr int kRequests = 60;
  struct Answers {
    std::size_t count = 0, bytes = 0;
  };
  auto request_all = [&] {
    for (int k = 0; k < kRequests; ++k) {
      EXPECT_TRUE(a.attacker.send(ClientMsg::RequestNavRegion{kCamp, 1.0f, false}).ok());
    }
    std::vector<ServerMsg> seen;
    testing::sync(a.attacker, seen);  // every request handled
    Answers got;
    for (const auto& m : seen) {
      if (std::holds_alternative<ServerMsg::NavRegionCells>(m.value)) {
        ++got.count;
        got.bytes += protocol::encode_server_message(m).value().size();
      }
    }
    return got;
  };
  const Answers full = request_all();
  ASSERT_GE(full.count, 2u) << "a full budget holds several answers";
  EXPECT_GT(full.bytes / full.count, 500000u) << "each answer is large";
  EXPECT_LE(static_cast<double>(full.bytes), kRegionBytesBurst) << full.count << " answers";
  EXPECT_EQ(request_all().count, 0u) << "the clock held: nothing refilled";
  moved->store(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count());
  const Answers refilled = request_all();
  EXPECT_GE(refilled.count, 1u) << "a second refilled what an answer takes";
  EXPECT_LE(static_cast<double>(refilled.bytes), kRegionBytesBurst - static_cast<double>(full.bytes) + kRegionBytesPerSecond)
      << refilled.count << " answers";
  EXPECT_EQ(request_all().count, 0u) << "and no more until the clock moves again";
}

TEST(HostilePlayer, ProtocolViolationsCloseWithOurCodeAndAreLoggedOncePerAddress) {
  LogCapture log;
  auto server = testing::start_loopback_server();
  ClientRuntime rt;
  for (int k = 0; k < 3; ++k) {
    LoopbackClient c(rt, server);
    ASSERT_TRUE(c.hello({.name = "Rotto"}).ok());
    ASSERT_TRUE(c.write_raw({0x02, 0x00, 0x00, 0x00, 0xff, 0xff}).ok());  // tag 255: no such message
    const auto info = c.wait_closed();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->code, kCloseProtocolViolation);
    EXPECT_EQ(info->reason, kProtocolViolationReason);
  }
  log.wait_for({"info Rotto [", "(127.0.0.1:", "chiuso: messaggio non valido: "});
  EXPECT_EQ(log.count({"chiuso: messaggio non valido: "}), 1u) << "throttled per address";
}

TEST(HostilePlayer, StoppingTellsEveryConnectedPlayerAtOnce) {
  auto server = testing::start_loopback_server();
  ClientRuntime rt;
  LoopbackClient c(rt, server);
  const auto hello = c.hello();
  ASSERT_TRUE(hello.ok()) << hello.error().what();
  testing::joined_sender(server, c.keys.public_key());
  EXPECT_TRUE(server.stop().ok());
  // The server's own close, with its code and reason: not the client's 30 s
  // idle time-out, which would close with neither (a loaded machine may take
  // seconds to stop).
  const auto info = c.closed_without_reading(15s);
  ASSERT_TRUE(info.has_value()) << "no close: the client would wait out its idle time-out";
  EXPECT_EQ(info->code, kCloseServerStopping);
  EXPECT_EQ(info->reason, kServerStoppingReason);
}

}  // namespace
}  // namespace quarn::server
