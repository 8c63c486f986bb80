#include "quarn/server/nav/rw_lock.hpp"

#include <cstdio>
#include <cstdlib>

namespace quarn::server::nav {
namespace {

void check(int rc, const char* what) {
  if (rc != 0) {
    std::fprintf(stderr, "nav: %s fallito (%d)\n", what, rc);
    std::abort();
  }
}

}  // namespace

RwLock::RwLock() {
  pthread_rwlockattr_t attr;
  check(pthread_rwlockattr_init(&attr), "pthread_rwlockattr_init");
  check(pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP),
        "pthread_rwlockattr_setkind_np");
  check(pthread_rwlock_init(&rw_, &attr), "pthread_rwlock_init");
  pthread_rwlockattr_destroy(&attr);
}

RwLock::~RwLock() { pthread_rwlock_destroy(&rw_); }

void RwLock::lock() { check(pthread_rwlock_wrlock(&rw_), "pthread_rwlock_wrlock"); }
bool RwLock::try_lock() { return pthread_rwlock_trywrlock(&rw_) == 0; }
void RwLock::unlock() { check(pthread_rwlock_unlock(&rw_), "pthread_rwlock_unlock"); }
void RwLock::lock_shared() { check(pthread_rwlock_rdlock(&rw_), "pthread_rwlock_rdlock"); }
bool RwLock::try_lock_shared() { return pthread_rwlock_tryrdlock(&rw_) == 0; }
void RwLock::unlock_shared() { check(pthread_rwlock_unlock(&rw_), "pthread_rwlock_unlock"); }

}  // namespace quarn::server::nav
