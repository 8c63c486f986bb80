#pragma once
// A headless app with a fixed time step, for tests.

#include "quarn/engine/ecs.hpp"

namespace quarn::engine::testing {

inline void make_headless(App& app, double step = 0.1) {
  app.add_plugins(TimePlugin{}, TransformPlugin{});
  app.insert_resource(TimeUpdateStrategy::manual(step));
}

}  // namespace quarn::engine::testing
