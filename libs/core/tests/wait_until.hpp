#pragma once
// Waiting in tests for what another thread does: the condition decides, never a
// fixed sleep, so a loaded machine only makes a test slower. `limit` keeps a
// condition that never comes true from hanging the run; it is far longer than
// any healthy wait.

#include <chrono>
#include <thread>

namespace quarn::testing {

template <typename Condition>
bool wait_until(Condition&& done, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quarn::testing
