/*
 * Runs coroutines on a strand, driven by the test's own thread, to check what a wait returns and
 * what becomes of a wait that nothing ends.
 */
#include <chrono>
#include <memory>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <gtest/gtest.h>

#include "notifier.hpp"

namespace quarn::quic {
namespace {

using namespace std::chrono_literals;

TEST(Notifier, WakesWaitersAndEndsTimedWaitsOnTheirOwnDeadline) {
  asio::io_context io;
  Executor strand = asio::make_strand(io.get_executor());
  Notifier n(strand);
  std::vector<bool> got;
  // Posted rather than called: the coroutine occupies the strand until it suspends, so the
  // notification runs only once the wait has begun.
  auto wake_soon = [&] { asio::post(strand, [&] { n.notify_all(); }); };
  asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        wake_soon();
        got.push_back(co_await n.wait(std::chrono::steady_clock::now() + 10s));
        got.push_back(co_await n.wait(std::chrono::steady_clock::now() + 20ms));  // nobody wakes it
        wake_soon();
        got.push_back(co_await n.wait(std::nullopt));
        // The waiter's earlier deadlines, long or passed, do not end this wait.
        wake_soon();
        got.push_back(co_await n.wait(std::chrono::steady_clock::now() + 5s));
      },
      asio::detached);
  io.run();
  // True means notified and false means the deadline passed, so only the second wait, left alone
  // for 20ms, gives false.
  EXPECT_EQ(got, (std::vector<bool>{true, false, true, true}));
}

TEST(Notifier, ParkedCoroutinesAreDestroyedWithTheirContext) {
  auto owned = std::make_shared<int>(7);
  std::weak_ptr<int> watch = owned;
  {
    // Locals go in reverse order: the test's own reference to the notifier first, then the
    // context, whose destruction must free the coroutine holding the other one.
    asio::io_context io;
    Executor strand = asio::make_strand(io.get_executor());
    auto n = std::make_shared<Notifier>(strand);
    // The coroutine owns the notifier it waits on, as a connection's waiters do.
    asio::co_spawn(
        strand,
        [n, held = std::move(owned)]() -> asio::awaitable<void> { (void)co_await n->wait(std::nullopt); },
        asio::detached);
    io.run_for(20ms);
    EXPECT_FALSE(watch.expired()) << "still parked";
  }
  EXPECT_TRUE(watch.expired()) << "the context's shutdown freed the parked coroutine and what it held";
}

}  // namespace
}  // namespace quarn::quic
