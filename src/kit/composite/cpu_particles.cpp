/*
 * Simulates the particles of emitters whose effect name does not start with "h:". Startup builds
 * one shared mesh and a table of materials by kind and fade step; each frame, emission turns every
 * emitter's rate into whole births, and the update ages, moves, fades and finally despawns the
 * particles. Both frame systems do nothing until the ParticleAssets resource exists. Fractions of
 * a birth wait in ParticleSpawn, keyed by emitter entity.
 */
#include "kit/composite/cpu_particles.hpp"

#include <algorithm>
#include <cmath>

#include "quarn/core/log.hpp"
#include "quarn/engine/render/mesh.hpp"
#include "quarn/engine/render/renderer.hpp"

namespace quarn::plugins::composite {

// Milliseconds are clamped to 32 bits before the cast, because converting a double outside that
// range is undefined; negative and non-finite times count as 0. A result of 0 is replaced, since a
// xorshift generator started at 0 yields only zeros.
std::uint32_t particle_seed(double elapsed_secs, std::uint64_t frame) {
  const double ms = elapsed_secs * 1000.0;
  const auto base = static_cast<std::uint32_t>(ms <= 0.0 || !std::isfinite(ms) ? 0.0 : std::min(ms, 4294967295.0));
  // The frame number keeps seeds apart once the milliseconds saturate.
  std::uint32_t s = base ^ 0x9E3779B9u ^ static_cast<std::uint32_t>(frame * 0x85EBCA6Bull);
  return s == 0 ? 0x9E3779B9u : s;
}

// The state must not be 0, which maps to itself. From state 1 the three steps give 8193, 8193 and
// 270369.
std::uint32_t XorShift32::next_bits() {
  std::uint32_t x = state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  state = x;
  return x;
}

NewParticle make_particle(ParticleKind kind, const glm::dvec3& at, XorShift32& rng) {
  const ParticlePreset& p = preset_of(kind);
  float u[6];
  for (float& v : u) v = rng.next();
  NewParticle n;
  n.position = at + glm::dvec3((2.0f * u[0] - 1.0f) * 0.06f, 0.0, (2.0f * u[1] - 1.0f) * 0.06f);
  // Sparks fly sideways as fast as upwards and may start with almost no lift, since their factor
  // is the bare draw. Other kinds get 0.8 to 1.2 times the preset's lift: a draw of 0.5 gives 0.8,
  // a draw of 0 gives 1.2.
  const float spread = kind == ParticleKind::Sparks ? p.upward : p.spread;
  const float a = std::abs(2.0f * u[3] - 1.0f);
  const float s = kind == ParticleKind::Sparks ? a : 0.8f + 0.4f * a;
  n.particle.kind = static_cast<std::size_t>(kind);
  n.particle.velocity = {(2.0f * u[2] - 1.0f) * spread, p.upward * s, (2.0f * u[4] - 1.0f) * spread};
  n.particle.lifetime = p.lifetime * (0.75f + 0.5f * std::abs(2.0f * u[5] - 1.0f));
  return n;
}

// Never below the living count, so a surplus is left to die out while births stop.
std::size_t particle_cap(std::size_t alive) { return alive <= kMaxParticles ? kMaxParticles : alive; }

// Carries the fraction over: rate 10 and dt 0.25 owe 2.5, so two are born and 0.5 stays. At the
// cap one owed birth is dropped and the rest limited to a quarter second's worth, but to no less
// than 1, so a slow emitter can still reach a whole birth.
std::uint32_t due_particles(float& owed, float rate, float dt, std::size_t& alive, std::size_t cap) {
  owed += rate * dt;
  std::uint32_t n = 0;
  while (owed >= 1.0f) {
    owed -= 1.0f;
    if (alive >= cap) break;
    ++alive;
    ++n;
  }
  // At the cap nothing is born; what is owed must not pile up for ever.
  owed = std::min(owed, std::max(rate * 0.25f, 1.0f));
  return n;
}

// Maps age to steps 0 to 9: half the lifetime gives floor(4.5) = 4. A lifetime of 0 counts as
// fully faded instead of dividing by it.
std::size_t fade_step(float age, float lifetime) {
  const float f = lifetime > 0.0f ? std::floor(9.0f * age / lifetime) : 9.0f;
  return static_cast<std::size_t>(std::clamp(f, 0.0f, 9.0f));
}

void setup_particle_assets(engine::Commands commands,
                           std::optional<engine::ResMut<engine::render::RenderContext>> render) {
  ParticleAssets assets;
  if (render && (*render)->renderer) {
    if (auto mesh = (*render)->add_mesh(engine::render::make_icosphere(1.0f, 1), true)) assets.mesh = *mesh;
    for (std::size_t k = 0; k < kParticleKindCount; ++k) {
      for (std::size_t i = 0; i < kFadeSteps; ++i) {
        engine::render::StandardMaterial m;
        m.base_color = gradient_at(particle_presets()[k], std::min(static_cast<float>(i) / 9.0f, 1.0f));
        m.unlit = true;
        m.alpha_mode = engine::render::AlphaMode::Blend;
        if (auto id = (*render)->renderer->add_material(m)) assets.materials[k][i] = *id;
      }
    }
  }
  // Inserted even without a renderer: particles then live and move with no mesh or material.
  commands.insert_resource(assets);
}

void emit_particles(engine::Commands commands, engine::Res<engine::Time> time, std::optional<engine::Res<ParticleAssets>> assets,
                    engine::ResMut<ParticleSpawn> spawn,
                    engine::Query<engine::Entity, CompositeEmitter, engine::GlobalTransform> emitters,
                    engine::Query<engine::Entity, engine::With<Particle>> particles,
                    engine::RemovedComponents<CompositeEmitter> removed, engine::Local<std::uint64_t> frame) {
  // Runs before the assets check, so the debts of removed emitters are dropped even while nothing
  // can be emitted.
  for (engine::Entity e : removed) {
    if (spawn.read().owed.count(e.to_bits())) spawn->owed.erase(e.to_bits());
  }
  if (!assets) return;
  const std::uint64_t this_frame = (*frame)++;
  std::size_t alive = 0;
  for ([[maybe_unused]] engine::Entity e : particles) ++alive;
  const std::size_t cap = particle_cap(alive);
  XorShift32 rng{particle_seed(time->elapsed, this_frame)};
  const float dt = time->delta_secs();
  for (auto [e, emitter, gt] : emitters) {
    // Written as a negation so that a NaN rate is skipped too.
    if (!(emitter.rate > 0.0f) || emitter.effect.starts_with("h:")) continue;
    const ParticleKind kind = particle_kind_of(emitter.effect);
    float& owed = spawn->owed[e.to_bits()];
    // The living count is passed by reference, so all emitters of this frame share the room left
    // under one cap.
    const std::uint32_t n = due_particles(owed, emitter.rate, dt, alive, cap);
    for (std::uint32_t i = 0; i < n; ++i) {
      const NewParticle p = make_particle(kind, gt.translation, rng);
      engine::Transform t = engine::Transform::from_translation(p.position);
      t.scale = glm::vec3(preset_of(kind).size_start);
      auto entity = commands.spawn(p.particle, t, engine::Visibility::Inherited);
      if ((*assets)->mesh.valid()) {
        entity.insert(engine::render::Mesh3d{(*assets)->mesh});
        entity.insert(engine::render::MeshMaterial3d{(*assets)->materials[p.particle.kind][0]});
      }
    }
  }
}

void update_particles(engine::Commands commands, engine::Res<engine::Time> time,
                      std::optional<engine::Res<ParticleAssets>> assets,
                      engine::Query<engine::Entity, engine::Mut<Particle>, engine::Mut<engine::Transform>,
                                    engine::Opt<engine::Mut<engine::render::MeshMaterial3d>>> particles) {
  if (!assets) return;
  const float dt = time->delta_secs();
  for (auto [e, particle, transform, material] : particles) {
    Particle& p = *particle;
    p.age += dt;
    // Leaving here also keeps a lifetime of 0 away from the division below.
    if (p.age >= p.lifetime) {
      commands.entity(e).despawn_recursive();
      continue;
    }
    const ParticlePreset& preset = particle_presets()[std::min(p.kind, kParticleKindCount - 1)];
    p.velocity.y += preset.accel * dt;
    p.velocity *= (1.0f - preset.drag * dt);
    transform->translation += glm::dvec3(p.velocity * dt);
    const float size = preset.size_start + (preset.size_end - preset.size_start) * p.age / p.lifetime;
    transform->scale = glm::vec3(size);
    if (material) {
      const auto want = (*assets)->materials[std::min(p.kind, kParticleKindCount - 1)][fade_step(p.age, p.lifetime)];
      // Particles share the prepared materials, so fading only swaps the id, and only when the
      // step changes.
      if (material.read().id != want) material->id = want;
    }
  }
}

}  // namespace quarn::plugins::composite
