#pragma once
// A value behind one mutual-exclusion lock that is poisoned when a task fails
// fatally while holding it: every later attempt to take it throws FatalError.
// Not re-entrant; nothing repairs a poisoned value.
//
// A thread marked with `Priority` (the ticks' steps) goes before every
// ordinary waiter: with a thousand clients' messages waiting for the lock, an
// unfair mutex hands it to them again and again while a tick waits.
//
// A marked thread's Priority is also its turn: a tick's step takes and
// releases the lock tens of times (it searches paths in between), and an
// ordinary holder taking it in every gap makes the step wait that many
// times. While a turn is open, for at most the turn limit from its start,
// ordinary waiters sleep instead of taking the lock; threads working for the
// marked one (`Member`) go first like it.
//
// `Scope` lives as long as each guard, made before the lock is taken and
// ended after it is released: what the holder leaves to be done outside the
// lock, it does there.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "quarn/server/fatal.hpp"

namespace quarn::server {

struct NoLockScope {};

// A marked thread's turn keeps the ordinary waiters out for at most this long:
// a jobs step takes about 10 ms (its median with 261 clients), so most steps
// end within their turn, and a client's message waits at most this long for one.
inline constexpr std::chrono::milliseconds kTurnLimit{25};

template <typename T, typename Scope = NoLockScope>
class PoisonLock {
 public:
  template <typename... Args>
  explicit PoisonLock(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class Guard {
   public:
    explicit Guard(PoisonLock& owner)
        : owner_(&owner), lock_(owner.mutex_, std::defer_lock), exceptions_(std::uncaught_exceptions()) {
      if (owner.marked(std::this_thread::get_id()) || member_of == &owner) {
        owner.acquire_first(lock_);
      } else {
        owner.acquire(lock_);
      }
      if (owner_->poisoned_) throw FatalError("lock del mondo avvelenato");
    }
    // Takes the lock only when it is free at once (owns_lock() tells), so that
    // a thread that must never wait for it can still use it when it can.
    Guard(PoisonLock& owner, std::try_to_lock_t)
        : owner_(&owner), lock_(owner.mutex_, std::try_to_lock), exceptions_(std::uncaught_exceptions()) {
      if (lock_.owns_lock() && owner_->poisoned_) throw FatalError("lock del mondo avvelenato");
    }
    ~Guard() {
      // Unwinding through the guard means the holder failed with the value half-changed.
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    bool owns_lock() const { return lock_.owns_lock(); }
    Guard(Guard&&) = delete;
    Guard& operator=(Guard&&) = delete;
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    PoisonLock* owner_;
    // Before the lock: destroyed after it is released.
    [[no_unique_address]] Scope scope_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // While it lives, the guards its thread takes go first, and its turn is
  // open (see above). Up to two threads at a time; a third goes unmarked.
  class Priority {
   public:
    explicit Priority(PoisonLock& owner) : owner_(&owner) {
      const auto self = std::this_thread::get_id();
      for (auto& slot : owner.priority_) {
        std::thread::id none;
        if (slot.compare_exchange_strong(none, self)) {
          slot_ = &slot;
          owner.open_turn();
          return;
        }
      }
    }
    ~Priority() {
      if (!slot_) return;
      slot_->store(std::thread::id());
      owner_->close_turn();
    }
    Priority(Priority&&) = delete;
    Priority& operator=(Priority&&) = delete;

   private:
    PoisonLock* owner_;
    std::atomic<std::thread::id>* slot_ = nullptr;
  };

  // While it lives, its thread works for a marked one (a tick step's worker):
  // its guards go first and do not wait for the turn.
  class Member {
   public:
    explicit Member(PoisonLock& owner) : before_(std::exchange(member_of, &owner)) {}
    ~Member() { member_of = before_; }
    Member(Member&&) = delete;
    Member& operator=(Member&&) = delete;

   private:
    const PoisonLock* before_;
  };

  // How long a turn keeps the ordinary waiters out at most, from its start.
  void set_turn_limit(std::chrono::nanoseconds limit) { turn_limit_ns_.store(limit.count()); }
  // Ordinary waiters asleep for a turn now.
  int turn_sleepers() const { return turn_sleepers_.load(); }

  bool poisoned() const { return poisoned_; }
  // Marked threads waiting for the lock now.
  int urgent_waiters() const { return urgent_.load(); }

 private:
  // The holders' sections are short (a few microseconds): a waiter that spins
  // first (up to some 200 microseconds) takes the lock without going to sleep
  // and being woken, a system call each and a wake-up that leaves the lock
  // idle meanwhile; only a long hold (a save) puts waiters to sleep. With
  // eight jobs workers in turn, waits of over 40 microseconds are common: 100
  // spins gave the jobs step's first tick 160 ms and 1000 (about 40 us)
  // 95 ms; 5000 take 0.94x the time of 1000 side by side, with some 400 futex
  // calls in a benchmark run instead of 20000.
  //
  // An ordinary waiter stands aside while a marked one waits, and gives back a
  // lock it took just as one began to wait.
  void acquire(std::unique_lock<std::mutex>& lock) {
    for (;;) {
      wait_out_turn();
      if (urgent_.load() == 0) {
        for (int k = 0; k < kSpins; ++k) {
          if (lock.try_lock()) break;
          pause();
        }
        if (!lock.owns_lock() && urgent_.load() == 0) lock.lock();
        if (lock.owns_lock()) {
          if (urgent_.load() == 0 && !turn_open()) return;
          lock.unlock();
        }
      }
      std::this_thread::yield();
    }
  }
  // A marked waiter never sleeps on the mutex, where an ordinary sleeper
  // woken at the release could take it first.
  void acquire_first(std::unique_lock<std::mutex>& lock) {
    urgent_.fetch_add(1);
    for (int k = 0; !lock.try_lock(); ++k) {
      if (k < kSpins) {
        pause();
      } else {
        std::this_thread::yield();
      }
    }
    urgent_.fetch_sub(1);
  }
  static std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void open_turn() {
    std::lock_guard lock(turn_mutex_);
    ++turns_;
    turn_end_ns_.store(std::max(turn_end_ns_.load(), now_ns() + turn_limit_ns_.load()));
  }
  void close_turn() {
    {
      std::lock_guard lock(turn_mutex_);
      if (--turns_ > 0) return;
      turn_end_ns_.store(0);
    }
    turn_ended_.notify_all();
  }
  bool turn_open() const {
    const std::int64_t end = turn_end_ns_.load();
    return end != 0 && now_ns() < end;
  }
  // Sleeps while a turn is open and within its limit.
  void wait_out_turn() {
    if (!turn_open()) return;
    std::unique_lock lock(turn_mutex_);
    ++turn_sleepers_;
    for (;;) {
      const std::int64_t until = turn_end_ns_.load();
      if (until == 0 || now_ns() >= until) break;
      turn_ended_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(until)));
    }
    --turn_sleepers_;
  }
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  bool marked(std::thread::id self) const {
    for (const auto& slot : priority_) {
      if (slot.load() == self) return true;
    }
    return false;
  }
  static constexpr int kSpins = 5000;
  static inline thread_local const PoisonLock* member_of = nullptr;
  std::mutex mutex_;
  std::mutex turn_mutex_;
  std::condition_variable turn_ended_;
  int turns_ = 0;  // turn_mutex_ held
  std::atomic<std::int64_t> turn_end_ns_{0};  // steady clock; 0: no turn open
  std::atomic<std::int64_t> turn_limit_ns_{std::chrono::nanoseconds(kTurnLimit).count()};
  std::atomic<int> turn_sleepers_{0};
  std::array<std::atomic<std::thread::id>, 2> priority_{};
  std::atomic<int> urgent_{0};
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace quarn::server
