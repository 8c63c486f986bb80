#pragma once
// How much path searching one client may cause: a bucket of searches that
// refills at a steady rate. Move orders take from it before they plan, so a
// client sending orders as fast as it can gets its share of the planners and
// no more. Thread-safe: the planning tasks take from it without the world lock.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>

namespace quarn::server {

// A full bucket, and what flows back per second.
inline constexpr double kPathSearchBurst = 256.0;
inline constexpr double kPathSearchesPerSecond = 64.0;

class PathBudget {
 public:
  using Clock = std::chrono::steady_clock;
  // The refill follows `now` (tests pass a clock of their own).
  explicit PathBudget(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}
  // All `n` searches or none.
  bool try_take(std::size_t n);
  // As many of `n` as the bucket holds.
  std::size_t take_up_to(std::size_t n);

 private:
  void refill(Clock::time_point now);
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  double tokens_ = kPathSearchBurst;
  Clock::time_point last_{};
  bool started_ = false;
};

}  // namespace quarn::server
