/*
 * Writes generated GLB files into a temporary folder, loads them through the asset server of an
 * app without a renderer, and checks the entities that a SceneRoot gives rise to. Loading takes
 * several frames, so each test spawns a holder, runs updates until the awaited state shows, and
 * only then reads components. The fixture builds a fresh folder and app for each test, so no state
 * passes between them.
 */
#include "quarn/engine/scene/scene.hpp"

#include <gtest/gtest.h>

#include "quarn/engine/asset.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/scene/animation.hpp"
#include "scene_fixtures.hpp"
#include "test_app.hpp"
#include "test_dir.hpp"
#include "quarn/core/file_io.hpp"

namespace quarn::engine::scene {
namespace {

// A headless app (no renderer) reading models from a temporary folder.
struct Headless : ::testing::Test {
  // Declared before app, so it is destroyed after it: the folder outlives the asset reader that
  // points into it.
  core::TestDir dir;
  App app;
  Headless() {
    EXPECT_TRUE(core::write_file_atomic(dir.path() / "bar.glb", testing::glb_bytes(testing::two_bone_bar())).ok());
    // Forty bytes of 7 lack the GLB magic, so the file is found and read but refused by the
    // loader.
    EXPECT_TRUE(core::write_file_atomic(dir.path() / "broken.glb", std::vector<std::uint8_t>(40, 7)).ok());
    // Must come before AssetPlugin, whose build looks up the registration once and otherwise reads
    // from its own folder.
    register_asset_source(app, std::make_shared<BundleAssetReader>(dir.path().string()));
    app.add_plugins(TaskPoolPlugin{1, 1}, AssetPlugin{});
    engine::testing::make_headless(app);
    app.add_plugins(ScenePlugin{});
  }
  Entity holder(const std::string& path) {
    return app.world().spawn(SceneRoot{app.world().resource_mut<AssetServer>().load<GltfModel>(path)}, Transform{},
                             Visibility::Inherited);
  }
  // Looks at direct children only, so a deeper bone is reached by chaining calls, one per level.
  Entity child_named(Entity parent, std::string_view name) {
    for (Entity c : app.world().children(parent)) {
      const Name* n = app.world().get<Name>(c);
      if (n && n->value == name) return c;
    }
    return {};
  }
};

TEST_F(Headless, SpawnsTheNodeTreeWithBonesUnderOnePlayer) {
  const Entity h = holder("bar.glb");
  ASSERT_TRUE(engine::testing::update_until(app, [&] { return app.world().has<SceneInstance>(h); }));
  app.update();  // the bones' list is gathered after the spawn
  World& w = app.world();
  const Entity root = engine::testing::component_of<SceneInstance>(w, h).root;
  EXPECT_EQ(engine::testing::component_of<Parent>(w, root).entity, h);
  EXPECT_TRUE(w.has<AnimationPlayer>(root));
  const Entity armature = child_named(root, "Armature");
  const Entity lower = child_named(armature, "lower");
  const Entity upper = child_named(lower, "upper");
  ASSERT_FALSE(upper.is_null());
  // The parents have identity transforms, so the bone's own offset of 0.5 is also its global
  // position.
  EXPECT_EQ(engine::testing::component_of<GlobalTransform>(w, upper).translation, glm::dvec3(0, 0.5, 0));
  const std::string_view path[] = {"Armature", "lower", "upper"};
  EXPECT_EQ(engine::testing::component_of<AnimationTarget>(w, upper).id, target_id_from_names(path));
  EXPECT_EQ(engine::testing::component_of<AnimationTarget>(w, upper).player, root);
  EXPECT_EQ(engine::testing::component_of<AnimationTargets>(w, root).sorted.size(), 4u);  // Armature, lower, upper, bar
  // The mesh node's primitives, each with its material's name; no drawing without a renderer.
  const Entity bar = child_named(root, "bar");
  // An ASSERT, because the loop below would pass without checking anything if there were no
  // children.
  ASSERT_EQ(w.children(bar).size(), 2u);
  for (Entity prim : w.children(bar)) {
    EXPECT_EQ(engine::testing::component_of<GltfMaterialName>(w, prim).value, "Body");
    EXPECT_FALSE(w.has<SkinnedMesh>(prim));
  }
}

TEST_F(Headless, AModelThatFailsToLoadSpawnsNothing) {
  const auto handle = app.world().resource_mut<AssetServer>().load<GltfModel>("broken.glb");
  const Entity h = app.world().spawn(SceneRoot{handle}, Transform{}, Visibility::Inherited);
  ASSERT_TRUE(engine::testing::update_until(app, [&] {
    return app.world().resource<AssetServer>().load_state(handle) == LoadState::Failed;
  }));
  app.update();
  EXPECT_FALSE(app.world().has<SceneInstance>(h));
  EXPECT_NE(app.world().resource<AssetServer>().load_error(handle.id().index)->find("GLB"), std::string::npos);
}

}  // namespace
}  // namespace quarn::engine::scene
