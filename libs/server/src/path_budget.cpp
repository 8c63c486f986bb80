/*
 * A token bucket that refills lazily: taking tokens first credits the time since the last refill,
 * up to the burst size, under the mutex.
 */
#include "quarn/server/path_budget.hpp"

#include <algorithm>
#include <cmath>

namespace quarn::server {

void TokenBucket::refill(Clock::time_point now) {
  // A clock reading that is not later adds nothing and leaves last_ in place, so no interval is
  // credited twice.
  if (started_ && now > last_) {
    const double secs = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(burst_, tokens_ + secs * per_second_);
  }
  if (!started_ || now > last_) last_ = now;
  started_ = true;
}

bool TokenBucket::try_take(std::size_t n) {
  std::lock_guard lock(mutex_);
  refill(now_());
  if (static_cast<double>(n) > tokens_) return false;
  tokens_ -= static_cast<double>(n);
  return true;
}

std::size_t TokenBucket::take_up_to(std::size_t n) {
  std::lock_guard lock(mutex_);
  refill(now_());
  // Only whole tokens are granted: 2.7 tokens give at most 2 and leave 0.7.
  const auto granted = std::min(n, static_cast<std::size_t>(std::floor(tokens_)));
  tokens_ -= static_cast<double>(granted);
  return granted;
}

void TokenBucket::give_back(std::size_t n) {
  std::lock_guard lock(mutex_);
  tokens_ = std::min(burst_, tokens_ + static_cast<double>(n));
}

}  // namespace quarn::server
