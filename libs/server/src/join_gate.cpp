/*
 * Limits how many joins go through per turn. A join passes at once while the turn has room and
 * nobody is queued; otherwise it suspends in arrival order until a later open_turn wakes it. One
 * mutex guards the queue, the room left and the counters.
 */
#include "quarn/server/join_gate.hpp"

#include <algorithm>

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace quarn::server {

// One waiting join. The channel holds one wake-up: a turn may let it in
// before its task has begun to wait, and the wake-up is not lost.
struct JoinGate::Waiter {
  explicit Waiter(const asio::any_io_executor& ex, bool s) : wake(ex, 1), spectator(s) {}
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> wake;
  bool spectator;
};

// At least one join per turn, since with no room open_turn would never wake a waiter. The room
// starts full, so joins pass before the first turn is opened.
JoinGate::JoinGate(JoinLimits limits)
    : limits_{std::clamp<std::uint32_t>(limits.per_turn, 1, kJoinsPerTurnMax),
              std::min(limits.spectator_queue, kJoinQueueMax)},
      room_(limits_.per_turn) {}

asio::awaitable<bool> JoinGate::wait_turn(bool spectator) {
  const auto ex = co_await asio::this_coro::executor;
  // Declared outside the locked block so that the mutex is released before the coroutine suspends.
  std::shared_ptr<Waiter> me;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty() && room_ > 0) {
      --room_;
      ++stats_.let_in;
      stats_.most_in_a_turn = std::max(stats_.most_in_a_turn, ++in_this_turn_);
      co_return true;
    }
    // Only spectators are refused; other joins queue without a limit here.
    if (spectator && spectators_waiting_ >= limits_.spectator_queue) {
      ++stats_.refused;
      co_return false;
    }
    me = std::make_shared<Waiter>(ex, spectator);
    queue_.push_back(me);
    if (spectator) ++spectators_waiting_;
  }
  asio::error_code ec;
  (void)co_await me->wake.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  co_return true;
}

void JoinGate::open_turn() {
  std::lock_guard lock(mutex_);
  // Set, not added: room unused in one turn does not carry over.
  room_ = limits_.per_turn;
  in_this_turn_ = 0;
  ++stats_.turns;
  while (room_ > 0 && !queue_.empty()) {
    auto next = std::move(queue_.front());
    queue_.pop_front();
    if (next->spectator) --spectators_waiting_;
    --room_;
    ++stats_.let_in;
    ++stats_.waited;
    stats_.most_in_a_turn = std::max(stats_.most_in_a_turn, ++in_this_turn_);
    (void)next->wake.try_send(asio::error_code{}, true);
  }
}

JoinGateStats JoinGate::stats() const {
  std::lock_guard lock(mutex_);
  JoinGateStats s = stats_;
  s.waiting = queue_.size();
  return s;
}

}  // namespace quarn::server
