#pragma once
// Wakes coroutines waiting on one strand: each waiter re-checks its own
// condition. A woken waiter resumes on the strand right after the handler
// that woke it, on the same thread (asio::defer), so a wake-up costs no other
// thread's wake-up: a datagram's reader, the coroutine it unblocks and the
// packets that coroutine writes all run in one go. A connection has at most a
// few waiters at a time (a reader, a writer, a close watcher); each keeps its
// slot and its timer (armed only for a deadline) for every later wait.
//
// A parked coroutine is held here rather than by an asio operation, so every
// Notifier registers with its execution context's ParkedWaits service, whose
// shutdown destroys the coroutines still parked, as asio does with its own
// pending operations (otherwise a parked coroutine that owns the object
// holding its Notifier would outlive the context).
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/defer.hpp>
#include <asio/execution_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "quarn/quic/quic.hpp"

namespace quarn::quic {

using TimePoint = std::chrono::steady_clock::time_point;

namespace detail {

// A parked coroutine: resumed once, or destroyed without resuming.
struct Parked {
  virtual ~Parked() = default;
  virtual void resume(bool woken) = 0;
};

template <typename Handler>
struct ParkedHandler final : Parked {
  explicit ParkedHandler(Handler&& h) : handler(std::move(h)) {}
  void resume(bool woken) override {
    auto ex = asio::get_associated_executor(handler);
    asio::defer(ex, [h = std::move(handler), woken]() mutable { std::move(h)(woken); });
  }
  Handler handler;
};

}  // namespace detail

class Notifier;

// Destroys, at its context's shutdown, the coroutines parked in Notifiers.
class ParkedWaits final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit ParkedWaits(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}
  void add(Notifier* n) {
    std::lock_guard lock(mu_);
    notifiers_.insert(n);
  }
  void remove(Notifier* n) {
    std::lock_guard lock(mu_);
    notifiers_.erase(n);
  }

 private:
  void shutdown() override;
  std::mutex mu_;
  std::unordered_set<Notifier*> notifiers_;
};

class Notifier {
 public:
  explicit Notifier(Executor ex)
      : ex_(std::move(ex)), registry_(&asio::use_service<ParkedWaits>(asio::query(ex_, asio::execution::context))) {
    registry_->add(this);
  }
  ~Notifier() {
    registry_->remove(this);
    for (auto& w : waiters_) {
      w->parked.reset();  // abandoned: nobody is left to wake it
      if (w->timed) w->timer.cancel();
    }
  }
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // True when woken by notify_all, false when the deadline passed first.
  asio::awaitable<bool> wait(std::optional<TimePoint> deadline) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
        [this](auto handler, std::optional<TimePoint> at) { park(std::move(handler), at); }, asio::use_awaitable,
        deadline);
  }

  void notify_all() {
    for (auto& w : waiters_) {
      if (w->parked) w->fire(true);
    }
  }

  // The parked coroutines, taken out without resuming them (context shutdown).
  void take_parked(std::vector<std::unique_ptr<detail::Parked>>& out) {
    for (auto& w : waiters_) {
      if (w->parked) out.push_back(std::move(w->parked));
    }
  }

 private:
  struct Waiter {
    explicit Waiter(const Executor& ex) : timer(ex) {}
    asio::steady_timer timer;
    std::unique_ptr<detail::Parked> parked;
    std::uint64_t generation = 0;  // tells a stale expiry from this wait's
    bool timed = false;

    void fire(bool woken) {
      auto p = std::move(parked);
      ++generation;
      if (timed) {
        timed = false;
        timer.cancel();
      }
      p->resume(woken);
    }
  };

  template <typename Handler>
  void park(Handler handler, std::optional<TimePoint> deadline) {
    std::shared_ptr<Waiter> w;
    for (auto& each : waiters_) {
      if (!each->parked) {
        w = each;
        break;
      }
    }
    if (!w) w = waiters_.emplace_back(std::make_shared<Waiter>(ex_));
    w->parked = std::make_unique<detail::ParkedHandler<Handler>>(std::move(handler));
    const std::uint64_t generation = ++w->generation;
    if (!deadline) return;
    w->timed = true;
    w->timer.expires_at(*deadline);
    w->timer.async_wait([weak = std::weak_ptr<Waiter>(w), generation](std::error_code ec) {
      if (ec) return;
      auto self = weak.lock();
      if (self && self->generation == generation && self->parked) self->fire(false);
    });
  }

  Executor ex_;
  ParkedWaits* registry_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

inline void ParkedWaits::shutdown() {
  std::vector<std::unique_ptr<detail::Parked>> doomed;
  {
    std::lock_guard lock(mu_);
    for (auto* n : notifiers_) n->take_parked(doomed);
  }
  // Destroying a coroutine may destroy Notifiers, which then leave the set.
  doomed.clear();
}

}  // namespace quarn::quic
