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

// New identities (keys this world never saw) admitted per address: `per_hour`
// at once (a household, a LAN party behind one address), then one every
// hour / `per_hour`, so that the roster grows by at most that many keys per
// address and hour.
inline constexpr std::uint32_t kNewIdentitiesPerHour = 32;
inline constexpr std::uint32_t kNewIdentitiesPerHourLimit = 100000;
constexpr AttemptLimits new_identity_limits(std::uint32_t per_hour) {
  const std::uint32_t n = per_hour == 0 ? 1 : per_hour;
  return {static_cast<double>(n), std::chrono::duration_cast<Clock::duration>(std::chrono::hours(1)) / n};
}
inline constexpr AttemptLimits kNewIdentityLimits = new_identity_limits(kNewIdentitiesPerHour);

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
  double burst = 256;       // messages a connection may send at once
  double per_second = 128;  // refill
};

// One connection's message budget: a token bucket. An honest client stays far
// below it; the first message beyond it closes the connection (a message
// dropped would leave the client believing it was handled). Used by the
// connection's own task only (no lock).
class MessageBudget {
 public:
  explicit MessageBudget(BudgetLimits limits, Clock::time_point now)
      : limits_(limits), tokens_(limits.burst), at_(now) {}
  // False: over budget, close the connection.
  bool take(Clock::time_point now);
  // Messages taken so far.
  std::uint64_t taken() const { return taken_; }

 private:
  BudgetLimits limits_;
  double tokens_;
  Clock::time_point at_;
  std::uint64_t taken_ = 0;
};

}  // namespace quarn::server
