#pragma once
// A headless app with a fixed time step, for tests.

#include <chrono>
#include <thread>

#include "quarn/engine/ecs.hpp"

namespace quarn::engine::testing {

inline void make_headless(App& app, double step = 0.1) {
  app.add_plugins(TimePlugin{}, TransformPlugin{});
  app.insert_resource(TimeUpdateStrategy::manual(step));
}

// Updates until done() holds or a generous wall-clock bound passes (for work on
// other threads, which is tiny in tests).
template <typename F>
bool update_until(App& app, F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    app.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quarn::engine::testing
