#pragma once
// Emitter parts named "h:smoke", "h:fire", "h:sparks", "h:steam" or "h:dust"
// are drawn by the GPU particle system with these presets.

#include <string>
#include <unordered_map>

#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/particles.hpp"
#include "quarn/engine/scene/particles.hpp"

namespace quarn::plugins::composite {

struct ParticlePreset;
struct CompositeEmitter;

struct GpuEffects {
  std::unordered_map<std::string, engine::Handle<engine::scene::ParticleEffect>> effects;
  engine::Handle<engine::Image> texture;
};

engine::render::ParticleEffectDesc gpu_effect_desc(const ParticlePreset& preset);

void setup_gpu_effects(engine::Commands commands, engine::ResMut<engine::Assets<engine::scene::ParticleEffect>> effects,
                       engine::ResMut<engine::Assets<engine::Image>> images);
void apply_gpu_effect(
    engine::Commands commands, std::optional<engine::Res<GpuEffects>> gpu,
    engine::Query<engine::Entity, CompositeEmitter,
                  engine::Without<engine::scene::ParticleEffectInstance>> emitters);

}  // namespace quarn::plugins::composite
