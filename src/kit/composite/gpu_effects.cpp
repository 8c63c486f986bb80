/*
 * Turns the shared particle presets into GPU effect assets and attaches them to emitters by name.
 * setup_gpu_effects stores one effect per preset and one shared texture in the GpuEffects
 * resource; apply_gpu_effect looks up an emitter's effect string there and inserts the handles.
 * While that resource is absent, the second step does nothing.
 */
#include "kit/composite/gpu_effects.hpp"

#include "kit/composite/composite_types.hpp"
#include "kit/composite/particle_presets.hpp"

namespace quarn::plugins::composite {

engine::render::ParticleEffectDesc gpu_effect_desc(const ParticlePreset& p) {
  engine::render::ParticleEffectDesc d;
  d.rate = p.rate;
  d.lifetime = p.lifetime;
  d.lifetime_min = 0.85f;
  d.lifetime_max = 1.2f;
  d.spawn_radius = 0.06f;
  const bool sparks = p.name == "sparks";
  d.velocity = sparks ? engine::render::ParticleEffectDesc::Velocity::Burst
                      : engine::render::ParticleEffectDesc::Velocity::Rising;
  d.speed = p.upward;
  d.spread = sparks ? 0.0f : p.spread;
  d.acceleration = glm::vec3(0.0f, p.accel, 0.0f);
  d.drag = p.drag;
  d.size_start = p.size_start;
  d.size_end = p.size_end;
  // Copies just the first key_count keys: smoke has 3, and its unused fourth slot would otherwise
  // become an extra, transparent black key.
  d.gradient.assign(p.keys.begin(), p.keys.begin() + static_cast<std::ptrdiff_t>(p.key_count));
  return d;
}

void setup_gpu_effects(engine::Commands commands, engine::ResMut<engine::Assets<engine::scene::ParticleEffect>> effects,
                       engine::ResMut<engine::Assets<engine::Image>> images) {
  GpuEffects gpu;
  for (const ParticlePreset& p : particle_presets()) {
    gpu.effects.emplace("h:" + std::string(p.name), effects->add(engine::scene::ParticleEffect{gpu_effect_desc(p)}));
  }
  gpu.texture = images->add(soft_particle_texture());
  commands.insert_resource(std::move(gpu));
}

void apply_gpu_effect(engine::Commands commands, std::optional<engine::Res<GpuEffects>> gpu,
                      engine::Query<engine::Entity, CompositeEmitter,
                                    engine::Without<engine::scene::ParticleEffectInstance>> emitters) {
  if (!gpu || (*gpu)->effects.empty()) return;
  // The Without filter drops an emitter once it has its instance. One whose name matches no key,
  // like "fire" without "h:", stays in the query and is looked up again on the next run.
  for (auto [e, emitter] : emitters) {
    auto it = (*gpu)->effects.find(emitter.effect);
    if (it == (*gpu)->effects.end()) continue;
    commands.entity(e).insert(engine::scene::ParticleEffectInstance{it->second});
    commands.entity(e).insert(engine::scene::EffectTexture{(*gpu)->texture});
  }
}

}  // namespace quarn::plugins::composite
