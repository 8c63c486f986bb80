#pragma once
// Particle effects in the world: an effect (an asset holding its description,
// see render/particles.hpp) is shown by an entity with ParticleEffectInstance
// and a transform, where it emits `rate` particles per second for as long as
// it lives; EffectTexture gives the billboards a texture. Emission counts are
// kept on the CPU (fractions carry over between frames); the GPU moves and
// draws the particles. Despawning the entity removes its particles.

#include <cstdint>

#include "quarn/engine/asset.hpp"
#include "quarn/engine/component.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/render/particles.hpp"

namespace quarn::engine::scene {

struct ParticleEffect {
  render::ParticleEffectDesc desc;
};

struct ParticleEffectInstance {
  Handle<ParticleEffect> effect;
};

struct EffectTexture {
  Handle<Image> image;
};

// The emission state of an instance (added with it).
struct ParticleEmission {
  double owed = 0.0;          // particles due but not yet born
  std::uint64_t born = 0;     // born before this frame
  std::uint32_t spawn = 0;    // born this frame
  float dt = 0.0f;
};

// Particles owed after `dt` seconds at `rate` per second: the whole ones to
// spawn now (at most `capacity`), the fraction kept for later.
std::uint32_t take_due_particles(ParticleEmission& e, float rate, float dt, std::uint32_t capacity);

// Assets<ParticleEffect>, emission and drawing. Add after RenderPlugin.
struct ParticlesPlugin {
  void build(App& app) const;
};

}  // namespace quarn::engine::scene

namespace quarn::engine {
template <>
struct ComponentRequires<scene::ParticleEffectInstance> {
  using type = RequiredComponents<scene::ParticleEmission>;
};
}  // namespace quarn::engine
