#pragma once
// Work one client may cause outside its message budget: buckets that refill at
// a steady rate. Thread-safe: planning tasks take from them without the world
// lock.
//
// Path planning: move orders take one path for each unit they move before
// they plan (a unit of a large group follows its cluster's searched path,
// offset, which costs the same order of work), so a client sending orders as
// fast as it can gets its share of the planners and no more.
//
// Navigation-region answers: bytes, taken for the largest answer before it is
// built and the unused part given back once its size is known.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>

namespace quarn::server {

// A full bucket, and what flows back per second.
inline constexpr double kPathSearchBurst = 1024.0;
inline constexpr double kPathSearchesPerSecond = 128.0;
inline constexpr double kRegionBytesBurst = 4.0 * 1024 * 1024;
inline constexpr double kRegionBytesPerSecond = 1024.0 * 1024;

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;
  // The refill follows `now` (tests pass a clock of their own).
  TokenBucket(double burst, double per_second, std::function<Clock::time_point()> now = Clock::now)
      : burst_(burst), per_second_(per_second), now_(std::move(now)), tokens_(burst) {}
  // All `n` or none.
  bool try_take(std::size_t n);
  // As many of `n` as the bucket holds.
  std::size_t take_up_to(std::size_t n);
  // Returns what was taken and not used (never above the burst).
  void give_back(std::size_t n);

 private:
  void refill(Clock::time_point now);
  double burst_;
  double per_second_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  double tokens_;
  Clock::time_point last_{};
  bool started_ = false;
};

class PathBudget : public TokenBucket {
 public:
  explicit PathBudget(std::function<Clock::time_point()> now = Clock::now)
      : TokenBucket(kPathSearchBurst, kPathSearchesPerSecond, std::move(now)) {}
};

class RegionBudget : public TokenBucket {
 public:
  explicit RegionBudget(std::function<Clock::time_point()> now = Clock::now)
      : TokenBucket(kRegionBytesBurst, kRegionBytesPerSecond, std::move(now)) {}
};

}  // namespace quarn::server
