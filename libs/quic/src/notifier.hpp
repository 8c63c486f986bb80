#pragma once
// Wakes coroutines waiting on one strand: each waiter re-checks its own condition.
#include <algorithm>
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
    auto timer = std::make_shared<asio::steady_timer>(ex_);
    timer->expires_at(deadline.value_or(TimePoint::max()));
    waiting_.push_back(timer);
    std::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), timer), waiting_.end());
    co_return static_cast<bool>(ec);
  }

  void notify_all() {
    for (auto& t : waiting_) t->cancel();
  }

 private:
  Executor ex_;
  std::vector<std::shared_ptr<asio::steady_timer>> waiting_;
};

}  // namespace quarn::quic
