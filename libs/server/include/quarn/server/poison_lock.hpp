#pragma once
// A value behind one mutual-exclusion lock that is poisoned when a task fails
// fatally while holding it: every later attempt to take it throws FatalError.
// Not re-entrant; nothing repairs a poisoned value.

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "quarn/server/fatal.hpp"

namespace quarn::server {

template <typename T>
class PoisonLock {
 public:
  template <typename... Args>
  explicit PoisonLock(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class Guard {
   public:
    explicit Guard(PoisonLock& owner)
        : owner_(&owner), lock_(owner.mutex_, std::defer_lock), exceptions_(std::uncaught_exceptions()) {
      acquire(lock_);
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
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  bool poisoned() const { return poisoned_; }

 private:
  // The holders' sections are short (a few microseconds): a waiter that spins
  // first (up to some 200 microseconds) takes the lock without going to sleep
  // and being woken, a system call each and a wake-up that leaves the lock
  // idle meanwhile; only a long hold (a save) puts waiters to sleep. With
  // eight jobs workers in turn, waits of over 40 microseconds are common: 100
  // spins gave the jobs step's first tick 160 ms and 1000 (about 40 us)
  // 95 ms; 5000 take 0.94x the time of 1000 side by side, with some 400 futex
  // calls in a benchmark run instead of 20000.
  static void acquire(std::unique_lock<std::mutex>& lock) {
    for (int k = 0; k < kSpins; ++k) {
      if (lock.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    lock.lock();
  }
  static constexpr int kSpins = 5000;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace quarn::server
