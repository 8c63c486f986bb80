/*
 * Groups plugins into two sets, the larger one adding the smaller first, so that time, task pools
 * and input come ahead of the window, asset and image plugins.
 */
#include "quarn/engine/default_plugins.hpp"

#include "quarn/engine/diagnostics.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/task_pool.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::engine {

void MinimalPlugins::add_to(App& app) const {
  app.add_plugins(TimePlugin{}, TaskPoolPlugin{}, FrameTimeDiagnosticsPlugin{}, TransformPlugin{}, InputPlugin{});
}

void DefaultPlugins::add_to(App& app) const {
  app.add_plugins(MinimalPlugins{}, window, asset, ImagePlugin{});
}

}  // namespace quarn::engine
