#pragma once
// Bounds on what one peer can make the server do: connections that have not
// been welcomed yet (in total and per address), failed passwords per address,
// messages per connection, and log lines about any of it. Each is a small
// value with its own lock (or none), safe to share between connection tasks;
// times are passed in so that tests need no clock.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

namespace quarn::server {

using Clock = std::chrono::steady_clock;

// "1.2.3.4:5", "[::1]:5": a peer as log lines show it.
std::string peer_text(const asio::ip::udp::endpoint& peer);

struct PendingLimits {
  std::size_t total = 256;
  std::size_t per_address = 8;
};

// Connections between their acceptance and their Welcome (or their end).
class PendingGate {
 public:
  explicit PendingGate(PendingLimits limits = {}) : limits_(limits) {}

  // Holds one place until destroyed or released.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)), address_(o.address_) {}
    Ticket& operator=(Ticket&& o) noexcept {
      if (this != &o) {
        release();
        gate_ = std::exchange(o.gate_, nullptr);
        address_ = o.address_;
      }
      return *this;
    }
    ~Ticket() { release(); }
    void release();
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    friend class PendingGate;
    Ticket(std::shared_ptr<PendingGate> gate, asio::ip::address a) : gate_(std::move(gate)), address_(a) {}
    std::shared_ptr<PendingGate> gate_;
    asio::ip::address address_;
  };

  // A place for a connection from `address`, or an empty ticket when the
  // total or that address's share is taken.
  static Ticket enter(const std::shared_ptr<PendingGate>& gate, const asio::ip::address& address);
  std::size_t pending() const;

 private:
  void leave(const asio::ip::address& address);
  PendingLimits limits_;
  mutable std::mutex mutex_;
  std::size_t total_ = 0;
  std::map<asio::ip::address, std::size_t> by_address_;
};

struct AttemptLimits {
  double burst = 5;
  Clock::duration refill = std::chrono::seconds(20);
};

// New identities (keys this world never saw) admitted per address: five at
// once, then one every ten minutes.
inline constexpr AttemptLimits kNewIdentityLimits{5, std::chrono::minutes(10)};

// Failed password attempts per address: a bucket of `burst` attempts that
// refills one every `refill`. An address whose bucket is empty is refused
// without its password being hashed. Forgets quiet addresses; holds at most
// `max_addresses` (the oldest entry makes room).
class AttemptLimiter {
 public:
  explicit AttemptLimiter(AttemptLimits limits = {}, std::size_t max_addresses = 4096)
      : burst_(limits.burst), refill_(limits.refill), max_addresses_(max_addresses) {}
  // Whether a failed attempt is still allowed now (nothing is spent).
  bool allowed(const asio::ip::address& address, Clock::time_point now);
  // Spends one attempt.
  void failed(const asio::ip::address& address, Clock::time_point now);

 private:
  struct Bucket {
    double tokens;
    Clock::time_point at;
  };
  double level(Bucket& b, Clock::time_point now) const;
  double burst_;
  Clock::duration refill_;
  std::size_t max_addresses_;
  std::mutex mutex_;
  std::map<asio::ip::address, Bucket> buckets_;
};

// Repeated log lines, summarised: the first line for a key is written, later
// ones within `window` are only counted, and the next line after the window
// carries how many were left out. Holds at most `max_keys` keys.
class LogThrottle {
 public:
  explicit LogThrottle(Clock::duration window = std::chrono::minutes(1), std::size_t max_keys = 4096)
      : window_(window), max_keys_(max_keys) {}
  // None: count this one and write nothing. Otherwise write now; the value
  // is the number of lines left out since the last one written.
  std::optional<std::uint64_t> admit(const std::string& key, Clock::time_point now);

 private:
  struct Entry {
    Clock::time_point written;
    std::uint64_t skipped = 0;
  };
  Clock::duration window_;
  std::size_t max_keys_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

struct BudgetLimits {
  double burst = 256;          // messages a connection may send at once
  double per_second = 128;     // refill
  std::uint64_t close_after = 1024;  // messages dropped within `window` that close the connection
  Clock::duration window = std::chrono::seconds(10);
};

// One connection's message budget: a token bucket. A message without a token
// is dropped; a connection that keeps sending past its budget is closed.
// Used by the connection's own task only (no lock).
class MessageBudget {
 public:
  explicit MessageBudget(BudgetLimits limits, Clock::time_point now)
      : limits_(limits), tokens_(limits.burst), at_(now), window_start_(now) {}
  enum class Verdict { Take, Drop, Close };
  Verdict take(Clock::time_point now);
  std::uint64_t dropped() const { return dropped_total_; }

 private:
  BudgetLimits limits_;
  double tokens_;
  Clock::time_point at_;
  Clock::time_point window_start_;
  std::uint64_t dropped_in_window_ = 0;
  std::uint64_t dropped_total_ = 0;
};

}  // namespace quarn::server
