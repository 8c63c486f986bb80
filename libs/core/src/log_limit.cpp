/*
 * Token bucket that thins out repeated log lines: admit() spends one token per line or counts the
 * line as held back, and the next admitted call returns that count for left_out_note() to put into
 * words.
 */
#include "quarn/core/log_limit.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

namespace quarn::core {

LogLimiter::LogLimiter(unsigned burst, double period_seconds)
    : burst_(static_cast<double>(std::max(burst, 1u))),
      period_(period_seconds > 0.0 ? period_seconds : 1.0),
      tokens_(burst_) {}

std::optional<std::uint64_t> LogLimiter::admit(double now) {
  // With a period of 2 s, a pause of 3 s gives back 1.5 tokens.
  if (last_ && now > *last_) tokens_ = std::min(burst_, tokens_ + (now - *last_) / period_);
  // A time earlier than last_ neither refills nor moves it.
  if (!last_ || now > *last_) last_ = now;
  if (tokens_ < 1.0) {
    ++held_;
    return std::nullopt;
  }
  tokens_ -= 1.0;
  const std::uint64_t held = held_;
  held_ = 0;
  return held;
}

std::string left_out_note(std::uint64_t held) {
  return held == 0 ? std::string() : fmt::format(" ({} righe simili tralasciate)", held);
}

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace quarn::core
