/*
 * Limits what a peer can use up: tickets held at once, failed attempts, repeated log lines and
 * messages per second. PendingGate counts live tickets in total and per address, and each ticket
 * gives its place back through leave. AttemptLimiter and MessageBudget are token buckets refilled
 * from the time passed in, and LogThrottle lets one line per key through in each window. The maps
 * of the limiter and the throttle are bounded, making room before a new key goes in.
 */
#include "quarn/server/peer_limits.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quarn::server {
namespace {

// Drops the entry that was touched longest ago when the map is full.
template <typename Map, typename When>
void make_room(Map& map, std::size_t max, When when) {
  if (map.size() < max || map.empty()) return;
  auto oldest = std::min_element(map.begin(), map.end(),
                                 [&](const auto& a, const auto& b) { return when(a.second) < when(b.second); });
  map.erase(oldest);
}

}  // namespace

std::string peer_text(const asio::ip::udp::endpoint& peer) {
  const auto a = peer.address();
  if (a.is_v6()) return fmt::format("[{}]:{}", a.to_string(), peer.port());
  return fmt::format("{}:{}", a.to_string(), peer.port());
}

// Returns an empty ticket when either limit is reached. A granted ticket shares ownership of the
// gate, so the gate outlives the tickets.
PendingGate::Ticket PendingGate::enter(const std::shared_ptr<PendingGate>& gate, const asio::ip::address& address) {
  std::lock_guard lock(gate->mutex_);
  auto& mine = gate->by_address_[address];
  if (gate->total_ >= gate->limits_.total || mine >= gate->limits_.per_address) {
    // The lookup above created a zero entry for a new address; a refusal must not leave it behind.
    if (mine == 0) gate->by_address_.erase(address);
    return {};
  }
  ++mine;
  ++gate->total_;
  return Ticket(gate, address);
}

void PendingGate::leave(const asio::ip::address& address) {
  std::lock_guard lock(mutex_);
  --total_;
  if (auto it = by_address_.find(address); it != by_address_.end() && --it->second == 0) by_address_.erase(it);
}

std::size_t PendingGate::pending() const {
  std::lock_guard lock(mutex_);
  return total_;
}

void PendingGate::Ticket::release() {
  // Emptying gate_ first makes a second release do nothing, so a place is given back once.
  if (auto gate = std::exchange(gate_, nullptr)) gate->leave(address_);
}

double AttemptLimiter::level(Bucket& b, Clock::time_point now) const {
  if (now > b.at) {
    // refill_ is the time one token takes: at 10 seconds per token, 25 seconds add 2.5.
    b.tokens = std::min(burst_, b.tokens + std::chrono::duration<double>(now - b.at) /
                                               std::chrono::duration<double>(refill_));
    b.at = now;
  }
  return b.tokens;
}

// Only asks; the token is taken by failed. An address without a bucket has no remembered failures
// and is allowed.
bool AttemptLimiter::allowed(const asio::ip::address& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = buckets_.find(address);
  return it == buckets_.end() || level(it->second, now) >= 1.0;
}

void AttemptLimiter::failed(const asio::ip::address& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = buckets_.find(address);
  if (it == buckets_.end()) {
    // Full buckets carry no information: forget them before forgetting an empty one.
    for (auto i = buckets_.begin(); i != buckets_.end();) {
      i = level(i->second, now) >= burst_ ? buckets_.erase(i) : std::next(i);
    }
    make_room(buckets_, max_addresses_, [](const Bucket& b) { return b.at; });
    it = buckets_.emplace(address, Bucket{burst_, now}).first;
  }
  Bucket& b = it->second;
  // Never below zero, so failures on an empty bucket do not lengthen the wait for the next token.
  b.tokens = std::max(0.0, level(b, now) - 1.0);
}

// An empty result means the line is to be suppressed. Otherwise the value is the number of lines
// suppressed since the last one written, which is 0 for a new key.
std::optional<std::uint64_t> LogThrottle::admit(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    // Expired entries with suppressed lines are spared here, since their count has not been
    // reported yet.
    std::erase_if(entries_, [&](const auto& e) { return now - e.second.written >= window_ && e.second.skipped == 0; });
    make_room(entries_, max_keys_, [](const Entry& e) { return e.written; });
    entries_.emplace(key, Entry{now, 0});
    return std::uint64_t{0};
  }
  Entry& e = it->second;
  if (now - e.written < window_) {
    ++e.skipped;
    return std::nullopt;
  }
  const std::uint64_t skipped = std::exchange(e.skipped, 0);
  e.written = now;
  return skipped;
}

// Takes no lock, unlike the classes above, so calls on one budget must not overlap.
bool MessageBudget::take(Clock::time_point now) {
  if (now > at_) {
    tokens_ = std::min(limits_.burst, tokens_ + std::chrono::duration<double>(now - at_).count() * limits_.per_second);
    at_ = now;
  }
  if (tokens_ < 1.0) return false;
  tokens_ -= 1.0;
  ++taken_;
  return true;
}

}  // namespace quarn::server
