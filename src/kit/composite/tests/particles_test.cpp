/*
 * Checks the particle presets and the processor's particles. The first two tests call the plain
 * functions directly with fixed seeds and counts, so their results repeat; the last runs
 * emit_particles and update_particles in a headless app whose manual clock steps 0.1 s.
 */
#include <gtest/gtest.h>

#include "kit/composite/cpu_particles.hpp"
#include "kit/composite/gpu_effects.hpp"
#include "kit/composite/particle_presets.hpp"
#include "quarn/engine/default_plugins.hpp"

namespace quarn::plugins::composite {
namespace {

TEST(ParticlePresets, TextureKindsAndGradients) {
  const engine::Image tex = soft_particle_texture();
  // The corner is about 1.41 radii from the centre, past the rim, so its alpha is 0. The centre
  // falls between four pixels, so (31, 31) stays just short of 255.
  EXPECT_EQ(tex.pixel(0, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 0}));
  EXPECT_EQ(tex.pixel(31, 31), (std::array<std::uint8_t, 4>{255, 255, 255, 245}));
  EXPECT_EQ(particle_kind_of("fire"), ParticleKind::Fire);
  EXPECT_EQ(particle_kind_of("Fire"), ParticleKind::Smoke);
  EXPECT_EQ(particle_kind_of("anything"), ParticleKind::Smoke);
  EXPECT_EQ(gradient_at(preset_of(ParticleKind::Fire), 1.0f).a, 0.0f);
  EXPECT_EQ(gradient_at(preset_of(ParticleKind::Smoke), 0.0f), glm::vec4(0.75f, 0.77f, 0.8f, 0.34f));
  EXPECT_EQ(gpu_effect_desc(preset_of(ParticleKind::Sparks)).velocity,
            engine::render::ParticleEffectDesc::Velocity::Burst);
  EXPECT_EQ(gpu_effect_desc(preset_of(ParticleKind::Fire)).gradient.size(), 4u);
}

TEST(CpuParticles, RandomNumbersCapAndSpeeds) {
  XorShift32 rng{particle_seed(0.0, 0)};
  EXPECT_EQ(rng.next_bits(), 0x510C4619u);
  EXPECT_EQ(rng.next_bits(), 0xE02E553Eu);
  // After 49.7 days the milliseconds saturate: frames still differ, and no seed is 0.
  EXPECT_NE(particle_seed(5e6, 1), particle_seed(5e6, 2));
  for (std::uint64_t f = 0; f < 1000; ++f) EXPECT_NE(particle_seed(5e6, f), 0u);
  // This elapsed time comes to 0x9E3779B9 milliseconds at frame 0. A xorshift whose state is 0
  // yields nothing but 0, so the seed must differ from it here too.
  EXPECT_NE(particle_seed(0x9E3779B9 / 1000.0 + 1e-9, 0), 0u);

  // 599 alive, two emitters owing 3 each: one particle in all.
  std::size_t alive = 599;
  const std::size_t cap = particle_cap(alive);
  float a = 3.0f, b = 3.0f;
  // Each call raises alive by what it spawns, so whichever runs first takes the one free place;
  // the sum is 1 in either order of evaluation.
  EXPECT_EQ(due_particles(a, 0.0f, 0.0f, alive, cap) + due_particles(b, 0.0f, 0.0f, alive, cap), 1u);
  // At the cap the owed count stays bounded.
  float owed = 0.0f;
  // Each frame adds 80 * 0.1 = 8, which would add up to 8000; the bound is max(80 / 4, 1) = 20.
  for (int i = 0; i < 1000; ++i) due_particles(owed, 80.0f, 0.1f, alive, cap);
  EXPECT_LE(owed, 20.0f);
  // Rate 10 over 100 frames of 0.1 s: 100 particles.
  float acc = 0.0f;
  std::size_t none = 0, count = 0;
  // The cap of 100000 is out of reach. Each frame owes about 1, and the tolerance below covers
  // rounding in the carried fraction.
  for (int i = 0; i < 100; ++i) count += due_particles(acc, 10.0f, 0.1f, none, 100000);
  EXPECT_NEAR(static_cast<double>(count), 100.0, 1.0);

  XorShift32 r{particle_seed(1.0, 3)};
  for (int i = 0; i < 2000; ++i) {
    const float spark = make_particle(ParticleKind::Sparks, {}, r).particle.velocity.y;
    EXPECT_GE(spark, 0.0f);
    EXPECT_LE(spark, 1.8f);
    const float smoke = make_particle(ParticleKind::Smoke, {}, r).particle.velocity.y;
    // The preset's upward speed is 0.7; the bounds are 0.8 and 1.2 times that.
    EXPECT_GE(smoke, 0.56f - 1e-6f);
    EXPECT_LE(smoke, 0.84f + 1e-6f);
  }
  // At 0.995 of its lifetime a particle is at step 8, not yet at 9, the last of the ten.
  EXPECT_EQ(fade_step(1.99f, 2.0f), 8u);
  EXPECT_EQ(fade_step(0.0f, 2.0f), 0u);
}

// Emitters that are gone leave no entry behind.
TEST(CpuParticles, SpawnEntriesFollowTheirEmitters) {
  engine::App app;
  app.add_plugins(engine::MinimalPlugins{});
  app.insert_resource(engine::TimeUpdateStrategy::manual(0.1));
  app.init_resource<ParticleSpawn>();
  app.insert_resource(ParticleAssets{});
  app.add_systems(engine::Update, engine::systems(emit_particles, update_particles));
  engine::World& w = app.world();
  const engine::Entity e =
      w.spawn(CompositeEmitter{"smoke", {1, 1, 1, 1}, 50.0f}, engine::Transform{}, engine::GlobalTransform{});
  // It has the same rate but a GPU name; the single entry expected in owed shows that it gets
  // none.
  w.spawn(CompositeEmitter{"h:smoke", {1, 1, 1, 1}, 50.0f}, engine::Transform{}, engine::GlobalTransform{});
  for (int i = 0; i < 5; ++i) app.update();
  EXPECT_EQ(w.resource<ParticleSpawn>().owed.size(), 1u);
  std::size_t n = 0;
  for ([[maybe_unused]] auto p : w.query<Particle>()) ++n;
  EXPECT_GT(n, 0u);
  w.despawn(e);
  app.update();
  app.update();
  EXPECT_TRUE(w.resource<ParticleSpawn>().owed.empty());
}

}  // namespace
}  // namespace quarn::plugins::composite
