#include "nav/fan_out.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "quarn/server/nav/rw_lock.hpp"

namespace quarn::server::nav {
namespace {

// Tells when the thread that holds it ends (its destructor runs at the
// thread's exit, after the thread's work returned).
struct ThreadEnd {
  std::function<void()> told;
  ~ThreadEnd() {
    if (told) told();
  }
};

// A worker that fails fails its caller, after every thread has ended, and no
// further work is handed out; the process goes on. The failing call runs on a
// helper while every other thread is held inside a call of its own, released
// only once the failing thread has ended: an index handed out after the
// failure would be a call more than one per thread.
TEST(FanOut, AWorkerFailureReachesTheCaller) {
  using namespace std::chrono_literals;
  constexpr std::size_t kThreads = 8;
  const auto caller = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t calls = 0, held = 0, released = 0;
  std::optional<std::thread::id> failer;
  bool failer_ended = false, hung = false;
  auto wait = [&](std::unique_lock<std::mutex>& lock, auto done) {
    if (!changed.wait_for(lock, 120s, done)) hung = true;
  };
  EXPECT_THROW(for_each_index("test-fan", 2000, kThreads,
                              [&](std::size_t) {
                                std::unique_lock lock(mutex);
                                ++calls;
                                if (failer == std::this_thread::get_id()) return;  // a call after its own failure
                                if (!failer && std::this_thread::get_id() != caller) {
                                  failer = std::this_thread::get_id();
                                  wait(lock, [&] { return held == kThreads - 1; });
                                  thread_local ThreadEnd end;
                                  end.told = [&] {
                                    std::lock_guard l(mutex);
                                    failer_ended = true;
                                    changed.notify_all();
                                  };
                                  throw std::runtime_error("worker");
                                }
                                ++held;
                                changed.notify_all();
                                wait(lock, [&] { return failer_ended; });
                                ++released;
                              }),
               std::runtime_error);
  EXPECT_FALSE(hung) << "hung: " << held << " of " << kThreads - 1 << " threads held, the failing one "
                     << (failer_ended ? "ended" : "still running");
  EXPECT_EQ(calls, kThreads) << "one call per thread: nothing handed out after the failure";
  EXPECT_EQ(released, kThreads - 1) << "the failure came back before every thread had ended";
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
