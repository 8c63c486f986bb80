#pragma once
// Wakes coroutines waiting on one strand: each waiter re-checks its own
// condition. A connection has at most a few waiters at a time (a reader, a
// writer, a close watcher), so their timers are kept and reused rather than
// made for every wait.
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "quarn/quic/quic.hpp"

namespace quarn::quic {

using TimePoint = std::chrono::steady_clock::time_point;

class Notifier {
 public:
  explicit Notifier(Executor ex) : ex_(std::move(ex)) {}

  // True when woken by notify_all, false when the deadline passed first.
  asio::awaitable<bool> wait(std::optional<TimePoint> deadline) {
    Waiter* w = take();
    w->timer.expires_at(deadline.value_or(TimePoint::max()));
    std::error_code ec;
    co_await w->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    w->busy = false;
    co_return static_cast<bool>(ec);
  }

  void notify_all() {
    for (auto& w : waiters_) {
      if (w->busy) w->timer.cancel();
    }
  }

 private:
  struct Waiter {
    explicit Waiter(const Executor& ex) : timer(ex) {}
    asio::steady_timer timer;
    bool busy = false;
  };

  Waiter* take() {
    for (auto& w : waiters_) {
      if (!w->busy) {
        w->busy = true;
        return w.get();
      }
    }
    waiters_.push_back(std::make_unique<Waiter>(ex_));
    waiters_.back()->busy = true;
    return waiters_.back().get();
  }

  Executor ex_;
  std::vector<std::unique_ptr<Waiter>> waiters_;  // stable addresses: a waiter outlives growth
};

}  // namespace quarn::quic
