#pragma once
// A reader-writer lock that lets a waiting writer in before new readers.
// Path searches hold the read side for their whole run and run on many
// threads at once; with the reader-preferring default a building placement
// waiting to write could starve. Meets the SharedMutex requirements, so
// std::shared_lock and std::unique_lock work with it. Not recursive: a thread
// must never take the read side twice, or a queued writer deadlocks it.
// A failure of the system lock throws std::system_error.

#include <pthread.h>

namespace quarn::server::nav {

class RwLock {
 public:
  RwLock();
  ~RwLock();
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  pthread_rwlock_t rw_;
};

}  // namespace quarn::server::nav
