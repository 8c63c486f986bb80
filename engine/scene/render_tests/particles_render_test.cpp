#include <gtest/gtest.h>

#include "scene_render_fixture.hpp"

namespace quarn::engine::scene {
namespace {

using testing::coverage;

// Green particles rising from the origin for about two seconds.
struct Fountain : testing::SceneRenderApp {
  Entity emitter;

  Fountain() {
    ParticleEffect fx;
    render::ParticleEffectDesc& d = fx.desc;
    d.rate = 120.0f;
    d.lifetime = 2.0f;
    d.speed = 0.5f;
    d.spread = 0.05f;
    d.size_start = 0.15f;
    d.size_end = 0.15f;
    d.gradient = {{0, 1, 0, 1}, {0, 1, 0, 1}};
    auto handle = app.world().resource_mut<Assets<ParticleEffect>>().add(fx);
    emitter = app.world().spawn(ParticleEffectInstance{handle}, Transform{}, Visibility::Inherited);
  }
  render::Pixels run(int frames) {
    for (int i = 0; i < frames; ++i) app.update();
    return pixels();
  }
};

TEST_F(Fountain, BillboardsRiseFromTheEmitter) {
  const render::Pixels p = run(10);  // one second: particles up to about 0.5 above the origin
  EXPECT_EQ(stats().instances_culled, 0u);
  // A column of green above the emitter, nothing far to the sides or above 1.
  EXPECT_GT(coverage(p, 1, 60, 44, 50, 52, 66), 0.5);
  EXPECT_EQ(coverage(p, 1, 60, 0, 0, 30, 96), 0.0);
  EXPECT_EQ(coverage(p, 1, 60, 0, 0, 96, 20), 0.0);
}

// Quads that faced one fixed way would vanish seen edge-on; billboards turn
// to the camera wherever it is.
TEST_F(Fountain, BillboardsFaceTheCameraFromAnySide) {
  const glm::dvec3 eyes[] = {{3, 0.3, 0}, {0, 3.5, 0.001}, {-2, 1, -2}};
  for (glm::dvec3 eye : eyes) {
    look_from(eye, {0, 0.3, 0});
    const render::Pixels p = run(6);
    EXPECT_GT(coverage(p, 1, 60, 40, 40, 56, 56), 0.3) << eye.x << " " << eye.y << " " << eye.z;
  }
}

TEST_F(Fountain, DespawningTheEmitterRemovesItsParticles) {
  run(6);
  app.world().despawn(emitter);
  EXPECT_EQ(coverage(run(2), 1, 60, 0, 0, 96, 96), 0.0);
}

TEST(ParticleEmission, FractionsCarryOverAndTheRingBoundsABurst) {
  ParticleEmission e;
  std::uint32_t total = 0;
  for (int i = 0; i < 60; ++i) total += take_due_particles(e, 10.0f, 1.0f / 60.0f, 2048);
  EXPECT_NEAR(total + e.owed, 10.0, 1e-6);  // ten a second, fractions kept
  EXPECT_GE(total, 9u);
  EXPECT_EQ(take_due_particles(e, 10.0f, 1000.0f, 64), 64u);
  EXPECT_LT(e.owed, 1.0);
  EXPECT_EQ(take_due_particles(e, -5.0f, 1.0f, 64), 0u);
  EXPECT_EQ(take_due_particles(e, std::numeric_limits<float>::quiet_NaN(), 1.0f, 64), 0u);
}

}  // namespace
}  // namespace quarn::engine::scene
