#include "quarn/server/nav/rw_lock.hpp"

#include <cassert>
#include <system_error>

namespace quarn::server::nav {
namespace {

void check(int rc, const char* what) {
  if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

}  // namespace

RwLock::RwLock() {
  pthread_rwlockattr_t attr;
  check(pthread_rwlockattr_init(&attr), "pthread_rwlockattr_init");
  const int kind = pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  const int init = kind == 0 ? pthread_rwlock_init(&rw_, &attr) : kind;
  pthread_rwlockattr_destroy(&attr);
  check(init, kind == 0 ? "pthread_rwlock_init" : "pthread_rwlockattr_setkind_np");
}

RwLock::~RwLock() { pthread_rwlock_destroy(&rw_); }

void RwLock::lock() { check(pthread_rwlock_wrlock(&rw_), "pthread_rwlock_wrlock"); }
bool RwLock::try_lock() { return pthread_rwlock_trywrlock(&rw_) == 0; }
// Unlocking runs in guards' destructors, where nothing may be thrown; it only
// fails for a lock the thread does not hold, which is a programming error.
void RwLock::unlock() {
  [[maybe_unused]] const int rc = pthread_rwlock_unlock(&rw_);
  assert(rc == 0 && "unlocking a lock that is not held");
}
void RwLock::lock_shared() { check(pthread_rwlock_rdlock(&rw_), "pthread_rwlock_rdlock"); }
bool RwLock::try_lock_shared() { return pthread_rwlock_tryrdlock(&rw_) == 0; }
void RwLock::unlock_shared() { unlock(); }

}  // namespace quarn::server::nav
