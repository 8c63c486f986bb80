#pragma once
// A value behind one mutual-exclusion lock that is poisoned when a task fails
// fatally while holding it: every later attempt to take it throws FatalError.
// Not re-entrant; nothing repairs a poisoned value.
//
// A thread marked with `Priority` (the ticks' steps) goes before every
// ordinary waiter: with a thousand clients' messages waiting for the lock, an
// unfair mutex hands it to them again and again while a tick waits.

#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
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
      if (owner.marked(std::this_thread::get_id())) {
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
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // While it lives, the guards its thread takes go first. Up to two threads
  // at a time; a third goes unmarked.
  class Priority {
   public:
    explicit Priority(PoisonLock& owner) {
      const auto self = std::this_thread::get_id();
      for (auto& slot : owner.priority_) {
        std::thread::id none;
        if (slot.compare_exchange_strong(none, self)) {
          slot_ = &slot;
          return;
        }
      }
    }
    ~Priority() {
      if (slot_) slot_->store(std::thread::id());
    }
    Priority(Priority&&) = delete;
    Priority& operator=(Priority&&) = delete;

   private:
    std::atomic<std::thread::id>* slot_ = nullptr;
  };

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
      if (urgent_.load() == 0) {
        for (int k = 0; k < kSpins; ++k) {
          if (lock.try_lock()) break;
          pause();
        }
        if (!lock.owns_lock() && urgent_.load() == 0) lock.lock();
        if (lock.owns_lock()) {
          if (urgent_.load() == 0) return;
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
  std::mutex mutex_;
  std::array<std::atomic<std::thread::id>, 2> priority_{};
  std::atomic<int> urgent_{0};
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace quarn::server
