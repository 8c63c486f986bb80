#include "quarn/server/client_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include "quarn/protocol/framing.hpp"
#include "quarn/server/poison_lock.hpp"

namespace quarn::server {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes body_of(std::size_t n, std::uint8_t fill) { return Bytes(n, fill); }
Frame shared_frame(std::size_t n, std::uint8_t fill) {
  return std::make_shared<const Bytes>(protocol::frame(body_of(n, fill)));
}

// Cuts a written stream back into bodies, as the client does.
std::vector<Bytes> bodies(const Bytes& stream) {
  protocol::FrameDecoder d;
  d.push(stream);
  std::vector<Bytes> out;
  while (auto b = d.next().value()) out.push_back(std::move(*b));
  EXPECT_EQ(d.buffered(), 0u) << "the stream ends on a frame boundary";
  return out;
}

// Frames copied into runs and frames shared with other queues, interleaved:
// both ways of reading give them back whole and in order, and the counters
// that enforce the caps return to zero.
TEST(ClientQueue, CopiedAndSharedFramesKeepTheirOrderAndBoundaries) {
  // (body size, shared): small ones fill runs, one is larger than a run, shared ones split runs.
  const std::vector<std::pair<std::size_t, bool>> plan = {
      {0, false},   {60, false},    {60, false}, {100, true},      {5, false},
      {70000, false}, {3, false},   {200, true}, {200, true},      {40000, false},
      {30000, false}, {1, false}};
  for (const bool frame_by_frame : {false, true}) {
    SCOPED_TRACE(frame_by_frame ? "try_next" : "take");
    auto q = new_client_queue();
    std::vector<Bytes> sent;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const auto [n, shared] = plan[i];
      sent.push_back(body_of(n, static_cast<std::uint8_t>(i + 1)));
      bytes += 4 + n;
      if (shared) {
        send_frame(q.sender, shared_frame(n, static_cast<std::uint8_t>(i + 1)));
      } else {
        send_frame_body(q.sender, sent.back());
      }
    }
    EXPECT_EQ(q.sender.pending(), plan.size());
    EXPECT_EQ(q.sender.pending_bytes(), bytes);
    Bytes stream;
    if (frame_by_frame) {
      while (auto f = q.receiver.try_next()) stream.insert(stream.end(), (*f)->begin(), (*f)->end());
    } else {
      for (auto b = q.receiver.take(1 << 20); !b.empty(); b = q.receiver.take(1 << 20)) {
        stream.insert(stream.end(), b.begin(), b.end());
      }
    }
    EXPECT_EQ(bodies(stream), sent);
    EXPECT_EQ(q.sender.pending(), 0u);
    EXPECT_EQ(q.sender.pending_bytes(), 0u);
  }
}

// A place held for frames encoded later: what is queued behind it waits
// until it is filled, then leaves after the filling, frame by frame or taken
// whole; a place let go of unfilled leaves nothing and blocks nothing.
TEST(ClientQueue, AHeldPlaceKeepsLaterFramesBehindWhatFillsIt) {
  for (const bool frame_by_frame : {false, true}) {
    SCOPED_TRACE(frame_by_frame ? "try_next" : "take");
    auto q = new_client_queue();
    send_frame_body(q.sender, body_of(3, 1));
    HeldPlace place = hold_place(q.sender);
    HeldPlace given_up = hold_place(q.sender);
    send_frame_body(q.sender, body_of(5, 4));
    send_frame(q.sender, shared_frame(6, 5));
    auto read_all = [&] {
      Bytes stream;
      if (frame_by_frame) {
        while (auto f = q.receiver.try_next()) stream.insert(stream.end(), (*f)->begin(), (*f)->end());
      } else {
        for (auto b = q.receiver.take(1 << 20); !b.empty(); b = q.receiver.take(1 << 20))
          stream.insert(stream.end(), b.begin(), b.end());
      }
      return bodies(stream);
    };
    EXPECT_EQ(read_all(), std::vector<Bytes>{body_of(3, 1)}) << "nothing behind the held place leaves yet";
    Bytes filling = protocol::frame(body_of(7, 2));
    const Bytes second = protocol::frame(body_of(0, 3));
    filling.insert(filling.end(), second.begin(), second.end());
    place.fill(std::move(filling), 2);
    { HeldPlace gone = std::move(given_up); }
    EXPECT_EQ(q.sender.pending(), 4u);
    EXPECT_EQ(read_all(), (std::vector<Bytes>{body_of(7, 2), body_of(0, 3), body_of(5, 4), body_of(6, 5)}));
    EXPECT_EQ(q.sender.pending(), 0u);
    EXPECT_EQ(q.sender.pending_bytes(), 0u);
  }
}

TEST(ClientQueue, TakeStaysWithinItsLimitButAlwaysTakesSomething) {
  auto q = new_client_queue();
  send_frame(q.sender, shared_frame(1000, 1));
  send_frame(q.sender, shared_frame(1000, 2));
  send_frame_body(q.sender, body_of(10, 3));
  // Above the limit on its own: taken alone.
  EXPECT_EQ(q.receiver.take(100).size(), 1004u);
  // The next frame fits, the run behind it would pass the limit.
  EXPECT_EQ(q.receiver.take(1010).size(), 1004u);
  EXPECT_EQ(q.receiver.take(1010).size(), 14u);
  EXPECT_TRUE(q.receiver.take(1010).empty());
}

TEST(ClientQueue, NothingIsTakenOnceTheClientIsMarkedForClosing) {
  auto q = new_client_queue();
  for (std::uint64_t i = 0; i <= kMaxPendingMessages; ++i) send_frame_body(q.sender, body_of(1, 0));
  ASSERT_TRUE(q.sender.closing());
  EXPECT_TRUE(q.receiver.take(1 << 20).empty());
}

// Producers on several threads, one consumer waiting on a strand as the
// writer does: every frame arrives once, each producer's in its order. All of
// them fit in the queue at once, so a consumer that falls behind never makes
// it close.
TEST(ClientQueue, ConcurrentProducersReachAWaitingConsumerInTheirOrder) {
  constexpr int kProducers = 4;
  constexpr int kEach = 2000;
  static_assert(kProducers * kEach <= kMaxPendingMessages);
  asio::io_context io;
  auto q = new_client_queue();
  auto consumer = asio::co_spawn(
      asio::make_strand(io),
      [&q]() -> asio::awaitable<Bytes> {
        Bytes stream;
        while (co_await q.receiver.wait()) {
          const auto b = q.receiver.take(4096);
          if (b.empty()) break;  // closing, as the writer stops
          stream.insert(stream.end(), b.begin(), b.end());
        }
        co_return stream;
      },
      asio::use_future);
  std::thread runner([&io] { io.run(); });
  {
    auto senders = std::move(q.sender);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&senders, p] {
        for (int i = 0; i < kEach; ++i) {
          const Bytes body = {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
          if (i % 7 == 0) {
            send_frame(senders, std::make_shared<const Bytes>(protocol::frame(body)));
          } else {
            send_frame_body(senders, body);
          }
        }
      });
    }
    for (auto& t : producers) t.join();
  }  // the last sender goes: the consumer ends once it has taken everything
  const auto got = bodies(consumer.get());
  runner.join();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kProducers * kEach));
  std::vector<int> next(kProducers, 0);
  for (const auto& b : got) {
    ASSERT_EQ(b.size(), 3u);
    const int i = b[1] | (b[2] << 8);
    EXPECT_EQ(i, next[b[0]]++) << "producer " << int(b[0]);
  }
}

// The holder of a lock scoped with DeferredWakes fills queues whose consumers
// wait: none is woken while the lock is held, even past an inner scope; once
// it is released each gets what was queued, in order, woken once. Outside a
// scope a consumer is woken at once.
TEST(ClientQueue, ConsumersFilledUnderADeferringLockAreWokenOnceItIsReleased) {
  asio::io_context io;
  std::vector<QueuePair> queues(3);
  std::vector<Bytes> read(queues.size());
  std::vector<int> wakes(queues.size(), 0);
  for (std::size_t k = 0; k < queues.size(); ++k) {
    queues[k] = new_client_queue();
    asio::co_spawn(
        asio::make_strand(io),
        [&, k]() -> asio::awaitable<void> {
          while (co_await queues[k].receiver.wait()) {
            ++wakes[k];
            const auto b = queues[k].receiver.take(1 << 20);
            read[k].insert(read[k].end(), b.begin(), b.end());
          }
        },
        asio::detached);
  }
  io.poll();  // every consumer waits
  auto woken = [&] { return std::count_if(wakes.begin(), wakes.end(), [](int n) { return n > 0; }); };
  PoisonLock<int, DeferredWakes> lock(0);
  {
    PoisonLock<int, DeferredWakes>::Guard held(lock);
    for (std::size_t k = 0; k < queues.size(); ++k) send_frame_body(queues[k].sender, body_of(k + 1, 1));
    {
      const DeferredWakes inner;
      send_frame(queues[0].sender, shared_frame(2, 2));
    }
    io.poll();
    EXPECT_EQ(woken(), 0) << "an inner scope's end wakes nobody while the lock is held";
    send_frame_body(queues[1].sender, body_of(3, 3));
  }
  io.poll();
  EXPECT_EQ(wakes, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(bodies(read[0]), (std::vector<Bytes>{body_of(1, 1), body_of(2, 2)}));
  EXPECT_EQ(bodies(read[1]), (std::vector<Bytes>{body_of(2, 1), body_of(3, 3)}));
  EXPECT_EQ(bodies(read[2]), (std::vector<Bytes>{body_of(3, 1)}));
  send_frame_body(queues[2].sender, body_of(4, 4));
  io.poll();
  EXPECT_EQ(wakes[2], 2) << "outside a scope the consumer is woken at once";
  EXPECT_EQ(bodies(read[2]).back(), body_of(4, 4));
  for (auto& q : queues) q.sender = ClientSender{};  // the senders go: the consumers end
  io.poll();
}

}  // namespace
}  // namespace quarn::server
