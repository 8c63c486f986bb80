#pragma once
// How many connections enter the world per jobs tick. Each join does its
// work under the world lock (the newcomer's snapshots and list); a burst of a
// thousand spectators let in at once would hold the lock for the ticks'
// whole period. The gate lets in at most `per_turn` joins per turn (one turn
// a jobs tick) and keeps the others waiting in the order they came. The
// queue is bounded for spectators: one beyond `spectator_queue` waiting is
// refused (the caller says "server full"). Players always wait their turn:
// the places and the connections not yet welcomed bound them already.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace quarn::server {

struct JoinLimits {
  std::uint32_t per_turn = 8;
  std::uint32_t spectator_queue = 128;
};
// Ranges of the two limits (a turn lets at least one in).
inline constexpr std::uint32_t kJoinsPerTurnMax = 10000;
inline constexpr std::uint32_t kJoinQueueMax = 100000;

struct JoinGateStats {
  std::uint64_t let_in = 0;    // joins let through
  std::uint64_t waited = 0;    // of those, the ones that waited for a turn
  std::uint64_t refused = 0;   // spectators refused with the queue full
  std::uint64_t turns = 0;     // turns opened
  std::uint32_t most_in_a_turn = 0;
  std::size_t waiting = 0;     // joins waiting now
};

class JoinGate {
 public:
  explicit JoinGate(JoinLimits limits = {});
  JoinGate(const JoinGate&) = delete;
  JoinGate& operator=(const JoinGate&) = delete;

  // Resumes once the caller may join: at once while the turn has room and
  // nobody waits, else at the turn that reaches it. False: a spectator and
  // the spectators' queue is full (nothing is held then).
  asio::awaitable<bool> wait_turn(bool spectator);
  // A new turn: its room is `per_turn` joins, given first to those waiting,
  // oldest first. The jobs tick calls it once a tick.
  void open_turn();
  JoinGateStats stats() const;

 private:
  struct Waiter;
  JoinLimits limits_;
  mutable std::mutex mutex_;
  std::uint32_t room_;
  std::uint32_t in_this_turn_ = 0;
  std::size_t spectators_waiting_ = 0;
  std::deque<std::shared_ptr<Waiter>> queue_;
  JoinGateStats stats_;
};

}  // namespace quarn::server
