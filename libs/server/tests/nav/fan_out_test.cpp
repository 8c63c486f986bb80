#include "nav/fan_out.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <stdexcept>
#include <system_error>

#include "quarn/server/nav/rw_lock.hpp"

namespace quarn::server::nav {
namespace {

// A worker that fails fails its caller, after every thread has ended, and no
// further work is handed out; the process goes on.
TEST(FanOut, AWorkerFailureReachesTheCaller) {
  std::atomic<int> after{0};
  std::atomic<bool> failed{false};
  EXPECT_THROW(for_each_index("test-fan", 2000, 8,
                              [&](std::size_t k) {
                                if (k == 20) {
                                  failed = true;
                                  throw std::runtime_error("worker");
                                }
                                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                if (failed) ++after;
                              }),
               std::runtime_error);
  // The calls running or taken while the exception unwound (slow on a busy
  // host), not the 1980 left.
  EXPECT_LT(after.load(), 500);
  EXPECT_THROW(for_each_face<int>("test-face", [](std::uint8_t f) -> int {
                 if (f == 3) throw std::logic_error("face");
                 return f;
               }),
               std::logic_error);
  const auto faces = for_each_face<int>("test-face", [](std::uint8_t f) { return f * 10; });
  EXPECT_EQ(faces[5], 50);
}

// A failing lock reports an error instead of ending the process: the read
// side taken by the thread that holds the write side.
TEST(RwLock, AFailureThrows) {
  RwLock lock;
  lock.lock();
  EXPECT_THROW(lock.lock_shared(), std::system_error);
  lock.unlock();
  lock.lock_shared();
  lock.unlock_shared();
}

}  // namespace
}  // namespace quarn::server::nav
