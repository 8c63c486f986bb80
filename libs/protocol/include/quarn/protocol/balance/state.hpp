#pragma once
// The process-wide balance: a published, immutable current value that readers
// take without a lock, derived from a base value and timed events (JSON merge
// patches applied in order).
//
// Contract: any thread may call any operation. One lock serialises the
// changes; the current value is swapped in whole once it is complete, and a
// reader keeps the value it took for as long as it holds it. Readers of the
// process state go through a per-thread copy refreshed only when the
// publication counter moves, so a lookup touches no shared lock or counter.
// A change is computed on a copy and committed only when the new current
// value could be built: no operation reports success or leaves a changed
// state when an event no longer applies.
//
// The free functions act on the one state of the process; BalanceStore
// instances serve tests and tools that need a state of their own.

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/protocol/balance/balance.hpp"

namespace quarn::protocol::balance {

using BalancePtr = std::shared_ptr<const Balance>;

struct BalanceEvent {
  std::optional<double> end;  // game time of expiry; none: never
  std::string name;           // events are identified by name
  std::string patch;          // JSON merge patch text
  bool operator==(const BalanceEvent&) const = default;
};

class BalanceStore {
 public:
  // The current value; the first call publishes the defaults.
  BalancePtr current() const;

  // New base, events kept. Fails with "evento «{}»: {}" when an event no
  // longer applies to it; nothing changes then.
  core::Status install(Balance base);
  // The patch must apply to the base alone; an event of the same name is
  // replaced; the new current value must build.
  core::Status add_event(BalanceEvent event);
  // Drops events whose end is not after `now`; true when the current value
  // was rebuilt. Cheap without the lock while nothing is due.
  bool expire(double now);
  // The client's installation of the server's value (base, no events);
  // ignored while a server runs in this process.
  void set_server_balance(Balance b);

  Balance snapshot() const;
  std::vector<BalanceEvent> events() const;
  double next_expiry() const { return next_expiry_.load(std::memory_order_acquire); }
  // Counts publications; a reader that saw a generation has a value at least
  // that new once it loads current().
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // True while a server runs in this process (see ServerInProcessGuard).
  bool server_in_process() const { return servers_in_process_.load(std::memory_order_acquire) > 0; }

 private:
  struct State {
    Balance base;
    std::vector<BalanceEvent> events;
  };
  State& state_locked() const;
  // Base with every event applied, or the failing event's error.
  static core::Result<Balance> rebuild(const State& s);
  void publish(const State& s, Balance current);

  // Guards only the pointer swap; held for a copy of the pointer at most.
  mutable std::mutex publish_mutex_;
  mutable BalancePtr current_;
  mutable std::mutex mutex_;
  mutable std::optional<State> state_;
  std::atomic<double> next_expiry_{std::numeric_limits<double>::infinity()};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<int> servers_in_process_{0};
  friend class ServerInProcessGuard;
};

// The state of this process.
BalanceStore& process_balance();

// The current value, held for as long as the caller keeps the pointer (a
// step keeps it for its whole run: a newer balance published meanwhile
// leaves the values it reads alone). Each thread keeps the last value it saw
// and refreshes it when a newer one is published.
BalancePtr current_balance();
core::Status install_balance(Balance b);
core::Status add_balance_event(BalanceEvent event);
bool expire_balance_events(double now);
void set_server_balance(Balance b);
Balance balance_snapshot();
std::vector<BalanceEvent> balance_events();
double next_balance_expiry();

// Marks that a simulation server runs inside this process for as long as the
// guard lives (the server's handle holds one); the client then leaves the
// balance to it. Guards nest: the mark clears when the last one goes.
class ServerInProcessGuard {
 public:
  explicit ServerInProcessGuard(BalanceStore& store = process_balance()) : store_(store) {
    store_.servers_in_process_.fetch_add(1, std::memory_order_acq_rel);
  }
  ~ServerInProcessGuard() { store_.servers_in_process_.fetch_sub(1, std::memory_order_acq_rel); }
  ServerInProcessGuard(const ServerInProcessGuard&) = delete;
  ServerInProcessGuard& operator=(const ServerInProcessGuard&) = delete;

 private:
  BalanceStore& store_;
};

}  // namespace quarn::protocol::balance
