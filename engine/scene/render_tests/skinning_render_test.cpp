#include <gtest/gtest.h>

#include "scene_fixtures.hpp"
#include "scene_render_fixture.hpp"

namespace quarn::engine::scene {
namespace {

using testing::coverage;

struct SkinnedBar : testing::SceneRenderApp {
  Entity holder;
  Entity player;
  AnimationNodeIndex bend = 0;

  SkinnedBar() {
    source->put("bar.glb", testing::glb_bytes(testing::two_bone_bar()));
    holder = spawn_scene("bar.glb");
    player = app.world().get<SceneInstance>(holder)->root;
    AnimationGraph graph;
    bend = graph.add_clip(server().load<AnimationClip>("bar.glb"), 1.0f, graph.root());
    app.world().insert(player, AnimationGraphHandle{app.world().resource_mut<Assets<AnimationGraph>>().add(graph)});
    app.world().get_mut<AnimationPlayer>(player)->play(bend).set_speed(0.0f);
    EXPECT_TRUE(update_until([&] { return app.world().resource<Assets<AnimationClip>>().size() == 1; }));
  }
  // The bar at clip time t.
  render::Pixels at(float t) {
    app.world().get_mut<AnimationPlayer>(player)->animation_mut(bend)->seek_to(t);
    app.update();
    return pixels();
  }
};

// The camera looks at the bar's middle from +Z: the lower half covers the
// lower middle of the image and stays; the upper half turns about the joint
// at mid-height from straight up (t = 0) to pointing left (t = 1).
TEST_F(SkinnedBar, TheGpuPosesTheUpperBoneAndLeavesTheLowerOne) {
  const render::Pixels rest = at(0.0f);
  const render::Pixels bent = at(1.0f);
  // Lower half: the same at both times.
  EXPECT_GT(coverage(rest, 0, 100, 46, 52, 50, 64), 0.95);
  EXPECT_GT(coverage(bent, 0, 100, 46, 52, 50, 64), 0.95);
  // Above the joint: the bar at rest only.
  EXPECT_GT(coverage(rest, 0, 100, 46, 32, 50, 44), 0.95);
  EXPECT_EQ(coverage(bent, 0, 100, 46, 32, 50, 44), 0.0);
  // Left of the joint: the bent bar only.
  EXPECT_EQ(coverage(rest, 0, 100, 30, 46, 42, 50), 0.0);
  EXPECT_GT(coverage(bent, 0, 100, 30, 46, 42, 50), 0.95);
}

TEST_F(SkinnedBar, ThePosedBoxFollowsThePoseForCulling) {
  // Looking at where only the bent upper half goes: nothing drawn at rest,
  // the upper primitive once bent.
  look_from({-0.9, 0.5, 1.0}, {-0.9, 0.5, 0.0});
  at(0.0f);
  at(0.0f);
  EXPECT_EQ(stats().instances_drawn, 0u);
  at(1.0f);
  EXPECT_EQ(stats().instances_drawn, 1u);
}

TEST_F(SkinnedBar, DespawningTheHolderFreesItsPosedMeshes) {
  EXPECT_EQ(app.world().resource<GltfGpuCache>().posed.size(), 2u);
  app.world().despawn_recursive(holder);
  app.update();
  EXPECT_TRUE(app.world().resource<GltfGpuCache>().posed.empty());
  EXPECT_EQ(coverage(pixels(), 0, 100, 0, 0, 96, 96), 0.0);
}

}  // namespace
}  // namespace quarn::engine::scene
