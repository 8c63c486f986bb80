// Joins let into the world a few per jobs tick: the gate on its own (turns
// opened by hand), then through real connections whose jobs ticks the test
// lets run one at a time.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "../../core/tests/wait_until.hpp"
#include "log_capture.hpp"
#include "loopback_client.hpp"
#include "quarn/server/join_gate.hpp"

namespace quarn::server {
namespace {

using protocol::RejectReason;
using testing::ClientRuntime;
using testing::LoopbackClient;
using quarn::testing::wait_until;

TEST(JoinGate, LetsEachTurnsRoomInOldestFirstAndRefusesSpectatorsBeyondTheQueue) {
  asio::io_context io;
  JoinGate gate({.per_turn = 2, .spectator_queue = 3});
  std::vector<int> let_in;
  std::vector<int> refused;
  // Runs what is ready (an io_context out of work stops until restarted).
  auto run = [&] {
    io.restart();
    io.poll();
  };
  // Joins 0-1 find room, 2-7 wait; of the waiting spectators (every odd one)
  // the fourth is one too many, while players wait whatever the queue.
  for (int i = 0; i < 10; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          if (co_await gate.wait_turn(i % 2 == 1)) {
            let_in.push_back(i);
          } else {
            refused.push_back(i);
          }
        },
        asio::detached);
    run();
  }
  EXPECT_EQ(let_in, (std::vector<int>{0, 1}));
  EXPECT_EQ(refused, (std::vector<int>{9}));
  EXPECT_EQ(gate.stats().waiting, 7u);
  for (const std::vector<int>& after : {std::vector<int>{0, 1, 2, 3}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5, 6, 7},
                                       {0, 1, 2, 3, 4, 5, 6, 7, 8}}) {
    gate.open_turn();
    run();
    EXPECT_EQ(let_in, after);
  }
  const auto s = gate.stats();
  EXPECT_EQ(s.let_in, 9u);
  EXPECT_EQ(s.waited, 7u);
  EXPECT_EQ(s.refused, 1u);
  EXPECT_EQ(s.most_in_a_turn, 2u);
  EXPECT_EQ(s.waiting, 0u);
  // An empty turn's room goes to the next comer at once.
  bool at_once = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { at_once = co_await gate.wait_turn(true); }, asio::detached);
  run();
  EXPECT_TRUE(at_once);
}

// Jobs steps that each wait for the test's leave.
struct HeldSteps {
  std::mutex m;
  std::condition_variable cv;
  int allowed = 0;
  bool done = false;
  void step() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return allowed > 0 || done; });
    if (allowed > 0) --allowed;
  }
  void allow_one() {
    std::lock_guard lock(m);
    ++allowed;
    cv.notify_all();
  }
  void finish() {
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  }
};

TEST(JoinGate, ABurstOfJoinsEntersTurnByTurnInOrderAndNoPlayerIsClosed) {
  HeldSteps steps;
  testing::LogCapture log;
  StartOptions opts;
  opts.hooks.jobs_step = [&](const WorldHandle&, nav::NavContext&) { steps.step(); };
  opts.joins = {.per_turn = 1, .spectator_queue = 3};
  auto server = testing::start_loopback_server({}, opts);
  // Whatever fails below, the held steps end before the server stops.
  struct Release {
    HeldSteps& steps;
    ~Release() { steps.finish(); }
  } release{steps};
  ClientRuntime rt;
  // The first turn's room: the player joins at once.
  LoopbackClient player(rt, server);
  ASSERT_TRUE(std::holds_alternative<protocol::Welcome>(player.hello({.name = "Anna"})->value));
  std::vector<protocol::ServerMsg> seen;
  testing::sync(player, seen);

  // Three spectators, then a player, wait in the order they came; a fourth
  // spectator finds the spectators' queue full.
  std::vector<std::unique_ptr<LoopbackClient>> waiting;
  std::vector<std::future<core::Result<protocol::HandshakeReply>>> replies;
  for (std::size_t i = 0; i < 4; ++i) {
    waiting.push_back(std::make_unique<LoopbackClient>(rt, server));
    auto* c = waiting.back().get();
    const bool spectator = i < 3;
    replies.push_back(std::async(std::launch::async, [c, i, spectator] {
      return c->hello({.name = fmt::format("W{}", i), .spectator = spectator});
    }));
    ASSERT_TRUE(wait_until([&] { return server.join_stats().waiting == i + 1; })) << "join " << i << " waits";
  }
  LoopbackClient late(rt, server);
  const auto refused = late.hello({.name = "Late", .spectator = true});
  ASSERT_TRUE(refused.ok());
  ASSERT_TRUE(std::holds_alternative<RejectReason>(refused->value));
  EXPECT_TRUE(std::holds_alternative<RejectReason::ServerFull>(std::get<RejectReason>(refused->value).value));
  EXPECT_EQ(log.count({"connessione da 127.0.0.1:", "troppi ingressi in attesa"}), 1u);

  // Each jobs step that ends opens a turn: one join a turn, oldest first.
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    steps.allow_one();
    ASSERT_TRUE(wait_until([&] {
      WorldGuard w(*server.world());
      return w->clients.contains(waiting[i]->keys.public_key());
    })) << "join " << i << " enters at its turn";
    WorldGuard w(*server.world());
    for (std::size_t later = i + 1; later < waiting.size(); ++later)
      EXPECT_FALSE(w->clients.contains(waiting[later]->keys.public_key())) << later << " still waits";
  }
  for (auto& r : replies) EXPECT_TRUE(std::holds_alternative<protocol::Welcome>(r.get()->value));
  const auto stats = server.join_stats();
  EXPECT_EQ(stats.most_in_a_turn, 1u);
  EXPECT_EQ(stats.waited, 4u);
  EXPECT_EQ(stats.refused, 1u);
  // The player that was in all along still has its connection and answers.
  testing::sync(player, seen);
  {
    WorldGuard w(*server.world());
    EXPECT_TRUE(w->clients.contains(player.keys.public_key()));
  }
}

}  // namespace
}  // namespace quarn::server
