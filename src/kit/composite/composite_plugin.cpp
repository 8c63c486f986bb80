/*
 * Wires tints and particles into an app: shared resources, assets at startup, then each frame a
 * tint chain in fixed order beside the particle systems, which are given no order among
 * themselves.
 */
#include "kit/composite/composite_plugin.hpp"

#include "kit/composite/cpu_particles.hpp"
#include "kit/composite/gpu_effects.hpp"
#include "kit/composite/tints.hpp"
#include "quarn/engine/scene/particles.hpp"

namespace quarn::plugins::composite {

void CompositePlugin::build(engine::App& app) const {
  // The host may have added the engine's particle plugin already.
  if (!app.is_plugin_added<engine::scene::ParticlesPlugin>()) app.add_plugins(engine::scene::ParticlesPlugin{});
  app.init_resource<TintCache>().init_resource<ParticleSpawn>();
  app.add_systems(engine::Startup, engine::systems(setup_particle_assets, setup_gpu_effects));
  app.add_systems(engine::Update, engine::chain(retint_respawned, apply_tint_tasks, free_unused_tints));
  app.add_systems(engine::Update, engine::systems(emit_particles, update_particles, apply_gpu_effect));
}

}  // namespace quarn::plugins::composite
