#include "kit/composite/tints.hpp"

#include <gtest/gtest.h>

#include "test_app.hpp"
#include "quarn/engine/default_plugins.hpp"

namespace quarn::plugins::composite {
namespace {

TEST(Tints, QuantisedKeysAndFreeing) {
  EXPECT_EQ(quantise_channel(0.5f), 512u);
  EXPECT_EQ(quantise_channel(0.5002f), 512u);
  EXPECT_EQ(quantise_channel(5.0f), 4096u);
  EXPECT_EQ(quantise_channel(4.0f), 4096u);
  EXPECT_EQ(quantise_channel(-1.0f), 0u);
  EXPECT_EQ(quantise_channel(std::numeric_limits<float>::quiet_NaN()), 0u);
  EXPECT_EQ(quantise_color(std::nullopt)[0], 0xFFFFFFFFu);

  // Keys name the model and the material's index in it, so a reloaded model
  // finds its copies again; copies no mesh names are handed back for freeing.
  TintCache cache;
  const TintKey a{7, 1, quantise_color(core::Color{0.5f, 0.5f, 0.5f, 1}), 3};
  const TintKey b{7, 1, quantise_color(core::Color{0.5002f, 0.5f, 0.5f, 1}), 3};
  EXPECT_EQ(a, b);
  EXPECT_EQ(TintKeyHash{}(a), TintKeyHash{}(b));
  const TintKey other{7, 2, a.color, 3};
  cache.materials.emplace(a, engine::render::MaterialId{1});
  cache.materials.emplace(other, engine::render::MaterialId{2});
  const auto freed = unused_tints(cache, {a, a});
  ASSERT_EQ(freed.size(), 1u);
  EXPECT_EQ(freed[0].index, 2u);
  EXPECT_EQ(cache.materials.size(), 1u);
}

struct TintApp {
  engine::App app;
  TintApp() {
    app.add_plugins(engine::MinimalPlugins{}, engine::AssetPlugin{}, engine::ImagePlugin{});
    app.add_plugins(engine::scene::ScenePlugin{});
    app.init_resource<TintCache>();
    app.add_systems(engine::Update, engine::chain(retint_respawned, apply_tint_tasks));
  }
  engine::World& w() { return app.world(); }
};

// A model that cannot load ends its task instead of being walked for ever.
TEST(Tints, FailedModelEndsTheTask) {
  TintApp t;
  TintSpec spec;
  spec.model = t.w().resource_mut<engine::AssetServer>().load<engine::scene::GltfModel>("models/missing.glb");
  spec.tints = {{"Wall", {1, 0, 0, 1}}};
  const engine::Entity e = t.w().spawn(spec, TintTask{spec});
  EXPECT_TRUE(engine::testing::update_until(t.app, [&] { return !t.w().has<TintTask>(e); }));
}

// A mesh without SourceMat below a tinted model asks for a new task; meshes
// of a nested part are that part's.
// GCC 12 at -O3 takes the empty texture handle of the spawned spec for an
// uninitialised one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(Tints, RespawnedMeshesAreRetinted) {
  TintApp t;
  TintSpec spec;
  const engine::Entity outer = t.w().spawn(spec);
  const engine::Entity nested = t.w().spawn(CompositePart{1});
  const engine::Entity nested_mesh = t.w().spawn(engine::render::MeshMaterial3d{});
  t.w().set_parent(nested, outer);
  t.w().set_parent(nested_mesh, nested);
  t.app.update();
  EXPECT_FALSE(t.w().has<TintTask>(outer));
  const engine::Entity mesh = t.w().spawn(engine::render::MeshMaterial3d{});
  t.w().set_parent(mesh, outer);
  t.app.update();
  EXPECT_TRUE(t.w().has<TintTask>(outer));
}
#pragma GCC diagnostic pop

}  // namespace
}  // namespace quarn::plugins::composite
