/*
 * Sets up the GPU effects at startup and applies them on each update.
 */
#include "plugins/composite/composite_plugin.hpp"

#include "plugins/composite/gpu_effects.hpp"
#include "quarn/engine/scene/particles.hpp"

namespace quarn::plugins::composite {

void CompositePlugin::build(engine::App& app) const {
  // The particles plugin may already have been added elsewhere, so it is added only when absent.
  if (!app.is_plugin_added<engine::scene::ParticlesPlugin>()) app.add_plugins(engine::scene::ParticlesPlugin{});
  app.add_systems(engine::Startup, setup_gpu_effects);
  app.add_systems(engine::Update, apply_gpu_effect);
}

}  // namespace quarn::plugins::composite
