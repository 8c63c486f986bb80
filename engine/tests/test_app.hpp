#pragma once
// A headless app with a fixed time step, for tests.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "quarn/engine/ecs.hpp"

namespace quarn::engine::testing {

inline void make_headless(App& app, double step = 0.1) {
  app.add_plugins(TimePlugin{}, TransformPlugin{});
  app.insert_resource(TimeUpdateStrategy::manual(step));
}

// A component's value for checks; a default one, and a test failure, when the
// entity lacks it.
template <typename T>
T component_of(const World& w, Entity e) {
  if (const T* c = w.get<T>(e)) return *c;
  ADD_FAILURE() << "entity " << e.index << " has no " << type_name<T>();
  return T{};
}

// Updates until done() holds; false when `limit` passes first. The bound is a
// hang guard far longer than any healthy wait (the work on other threads is
// tiny in tests), so a loaded machine only makes a test slower.
template <typename F>
bool update_until(App& app, F done, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    app.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quarn::engine::testing
