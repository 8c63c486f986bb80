/*
 * Checks the limits a server puts on its peers: connections still pending, failed attempts by
 * address, repeated log lines and messages per connection. The gate hands out places that are
 * given back by release or when their holder is destroyed. The other three take the present time
 * as an argument, so the tests move through seconds and minutes without waiting.
 */
#include "quarn/server/peer_limits.hpp"

#include <gtest/gtest.h>

namespace quarn::server {
namespace {

using namespace std::chrono_literals;

const asio::ip::address kA = asio::ip::make_address("10.0.0.1");
const asio::ip::address kB = asio::ip::make_address("10.0.0.2");

TEST(PendingGate, CapsConnectionsInTotalAndPerAddress) {
  // Three places in total, two for one address.
  auto gate = std::make_shared<PendingGate>(PendingLimits{3, 2});
  auto a1 = PendingGate::enter(gate, kA);
  auto a2 = PendingGate::enter(gate, kA);
  EXPECT_TRUE(a1 && a2);
  EXPECT_FALSE(PendingGate::enter(gate, kA)) << "third from one address";
  auto b1 = PendingGate::enter(gate, kB);
  EXPECT_TRUE(b1);
  EXPECT_FALSE(PendingGate::enter(gate, kB)) << "the total is taken";
  a1.release();
  a1.release();  // once only
  // Three places were taken and one given back. Had the second release counted, this would be 1.
  EXPECT_EQ(gate->pending(), 2u);
  auto moved = std::move(a2);
  EXPECT_FALSE(a2);
  EXPECT_TRUE(PendingGate::enter(gate, kA)) << "a released place serves again";
  { auto gone = std::move(moved); }
  // Only b1 is left: the place taken in the check above ended with its expression, and the moved
  // one with its block.
  EXPECT_EQ(gate->pending(), 1u);
}

TEST(AttemptLimiter, RefusesAnAddressAfterItsBurstUntilItRefills) {
  AttemptLimiter limiter({3, 10s}, 2);
  const auto t0 = Clock::time_point{} + 1h;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(limiter.allowed(kA, t0));
    limiter.failed(kA, t0);
  }
  EXPECT_FALSE(limiter.allowed(kA, t0));
  EXPECT_TRUE(limiter.allowed(kB, t0)) << "other addresses are not affected";
  EXPECT_FALSE(limiter.allowed(kA, t0 + 9s));
  // The single attempt that came back is spent by the next failure, so the address is refused
  // again at the same instant.
  EXPECT_TRUE(limiter.allowed(kA, t0 + 10s)) << "one attempt back per refill period";
  limiter.failed(kA, t0 + 10s);
  EXPECT_FALSE(limiter.allowed(kA, t0 + 10s));
  // A full table forgets the oldest address rather than growing.
  limiter.failed(kB, t0 + 11s);
  // The table holds two addresses. A third pushes out kA, which is then allowed although only 2 of
  // its 10 seconds have passed.
  limiter.failed(asio::ip::make_address("10.0.0.3"), t0 + 12s);
  EXPECT_TRUE(limiter.allowed(kA, t0 + 12s));
}

TEST(LogThrottle, WritesTheFirstLineAndCountsTheRestOfItsWindow) {
  LogThrottle throttle(60s);
  const auto t0 = Clock::time_point{} + 1h;
  // A value means the line is written and tells how many were held back before it; nullopt means
  // it is not written.
  EXPECT_EQ(throttle.admit("a", t0), std::optional<std::uint64_t>(0));
  for (int i = 0; i < 41; ++i) EXPECT_EQ(throttle.admit("a", t0 + 1s), std::nullopt);
  EXPECT_EQ(throttle.admit("b", t0 + 2s), std::optional<std::uint64_t>(0)) << "keys are apart";
  // The window is over at exactly 60 s. The 41 lines held back are reported once, and a new window
  // starts here.
  EXPECT_EQ(throttle.admit("a", t0 + 60s), std::optional<std::uint64_t>(41));
  EXPECT_EQ(throttle.admit("a", t0 + 61s), std::nullopt);
}

TEST(MessageBudget, RefillsAtItsRateAndRefusesTheFirstMessageBeyondIt) {
  const BudgetLimits limits{10, 5};
  const auto t0 = Clock::time_point{} + 1h;
  // A sender just over the refill rate, window after window, is refused once
  // its burst is spent: staying under a drop count never keeps it open.
  MessageBudget steady(limits, t0);
  int taken = 0;
  auto at = t0;
  // Each 190 ms brings back 0.95 of a message and each message costs 1, so a burst of 10 shrinks
  // by 0.05 a time and lasts about 180 messages.
  for (; taken < 1000 && steady.take(at); ++taken) at += 190ms;  // 5.26 a second
  EXPECT_GT(taken, 100) << "the burst and the refill carry it a while";
  EXPECT_LT(taken, 1000) << "but not for ever";
  // The refused message is not counted.
  EXPECT_EQ(steady.taken(), static_cast<std::uint64_t>(taken));

  MessageBudget burst(limits, t0);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(burst.take(t0));
  EXPECT_FALSE(burst.take(t0)) << "the eleventh at once";
  // An honest sender at its rate never runs out.
  MessageBudget honest(limits, t0);
  // 200 ms at 5 a second is exactly one message, so rounding must not add up to a refusal over
  // 10000 of them.
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(honest.take(t0 + i * 200ms)) << i;
}

}  // namespace
}  // namespace quarn::server
