#pragma once
// Emitter parts whose effect is not a GPU preset ("smoke", "fire", "sparks",
// "steam", "dust") are drawn as small spheres moved on the processor, at most
// 600 alive in the world.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include <glm/vec3.hpp>

#include "kit/composite/composite_types.hpp"
#include "kit/composite/particle_presets.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::plugins::composite {

inline constexpr std::size_t kMaxParticles = 600;
inline constexpr std::size_t kFadeSteps = 10;

struct Particle {
  std::size_t kind = 0;
  float age = 0.0f;
  float lifetime = 1.0f;
  glm::vec3 velocity{0.0f};
};

// The shared sphere and the fade materials per kind and step (none without a renderer).
struct ParticleAssets {
  engine::render::MeshId mesh;
  std::array<std::array<engine::render::MaterialId, kFadeSteps>, kParticleKindCount> materials{};
};

// Particles owed per emitter entity; entries of emitters that are gone are dropped.
struct ParticleSpawn {
  std::unordered_map<std::uint64_t, float> owed;
};

// The frame's random numbers: a 32-bit xorshift seeded from the elapsed
// milliseconds and the frame number (never zero).
std::uint32_t particle_seed(double elapsed_secs, std::uint64_t frame);
struct XorShift32 {
  std::uint32_t state;
  std::uint32_t next_bits();
  float next() { return static_cast<float>(next_bits()) * (1.0f / 4294967296.0f); }
};

// One particle from six draws at the emitter's position.
struct NewParticle {
  Particle particle;
  glm::dvec3 position;
};
NewParticle make_particle(ParticleKind kind, const glm::dvec3& at, XorShift32& rng);

// How many particles the emitter spawns now, given the live count (raised by
// the spawns); the owed fraction carries over, at most max(rate / 4, 1).
std::uint32_t due_particles(float& owed, float rate, float dt, std::size_t& alive, std::size_t cap);
// The cap of a frame that starts with `alive` particles.
std::size_t particle_cap(std::size_t alive);
// The fade step of a particle's age.
std::size_t fade_step(float age, float lifetime);

void setup_particle_assets(engine::Commands commands, std::optional<engine::ResMut<engine::render::RenderContext>> render);
void emit_particles(engine::Commands commands, engine::Res<engine::Time> time, std::optional<engine::Res<ParticleAssets>> assets,
                    engine::ResMut<ParticleSpawn> spawn,
                    engine::Query<engine::Entity, CompositeEmitter, engine::GlobalTransform> emitters,
                    engine::Query<engine::Entity, engine::With<Particle>> particles,
                    engine::RemovedComponents<CompositeEmitter> removed, engine::Local<std::uint64_t> frame);
void update_particles(engine::Commands commands, engine::Res<engine::Time> time,
                      std::optional<engine::Res<ParticleAssets>> assets,
                      engine::Query<engine::Entity, engine::Mut<Particle>, engine::Mut<engine::Transform>,
                                    engine::Opt<engine::Mut<engine::render::MeshMaterial3d>>> particles);

}  // namespace quarn::plugins::composite
