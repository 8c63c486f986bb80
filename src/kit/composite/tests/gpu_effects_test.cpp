// Emitter parts named after a GPU preset get its effect, in a headless app
// holding the composite plugin alone.

#include <gtest/gtest.h>

#include "kit/composite/composite_plugin.hpp"
#include "kit/composite/composite_types.hpp"
#include "kit/composite/gpu_effects.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/scene/particles.hpp"

namespace quarn::plugins::composite {
namespace {

TEST(GpuEffects, EmittersNamedAfterAPresetGetItAndOthersNone) {
  engine::App app;
  app.add_plugins(engine::MinimalPlugins{});
  app.insert_resource(engine::TimeUpdateStrategy::manual(0.1));
  engine::init_asset<engine::Image>(app);
  app.add_plugins(CompositePlugin{});
  engine::World& w = app.world();
  auto emitter = [&](const char* effect) {
    return w.spawn(CompositeEmitter{effect, {1, 1, 1, 1}, 0.0f}, engine::Transform{}, engine::GlobalTransform{});
  };
  // The emitter's own rate (0 here) is not used: the preset's is.
  const engine::Entity fire = emitter("h:fire");
  const engine::Entity cpu = emitter("fire");         // drawn on the processor
  const engine::Entity unknown = emitter("h:Fire");   // names no preset: case counts
  app.update();
  app.update();
  const auto& gpu = w.resource<GpuEffects>();
  ASSERT_EQ(gpu.effects.size(), 5u);
  const auto* instance = w.get<engine::scene::ParticleEffectInstance>(fire);
  ASSERT_TRUE(instance);
  EXPECT_EQ(instance->effect, gpu.effects.at("h:fire"));
  ASSERT_TRUE(w.get<engine::scene::EffectTexture>(fire));
  EXPECT_EQ(w.get<engine::scene::EffectTexture>(fire)->image, gpu.texture);
  EXPECT_FALSE(w.get<engine::scene::ParticleEffectInstance>(cpu));
  EXPECT_FALSE(w.get<engine::scene::ParticleEffectInstance>(unknown));
  // It emits at the fire preset's 60 a second.
  const auto* emission = w.get<engine::scene::ParticleEmission>(fire);
  ASSERT_TRUE(emission);
  EXPECT_EQ(emission->spawn, 6u);

  // A composite spawned later gets its effect on the next frame.
  const engine::Entity late = emitter("h:steam");
  app.update();
  ASSERT_TRUE(w.get<engine::scene::ParticleEffectInstance>(late));
  EXPECT_EQ(w.get<engine::scene::ParticleEffectInstance>(late)->effect, gpu.effects.at("h:steam"));
  EXPECT_EQ(w.get<engine::scene::ParticleEffectInstance>(fire)->effect, gpu.effects.at("h:fire"));
}

}  // namespace
}  // namespace quarn::plugins::composite
