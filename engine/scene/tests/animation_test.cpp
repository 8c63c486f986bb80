#include "quarn/engine/scene/animation.hpp"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "quarn/engine/asset.hpp"
#include "quarn/engine/ecs.hpp"
#include "scene_fixtures.hpp"
#include "test_app.hpp"

namespace quarn::engine::scene {
namespace {

AnimationCurve linear(AnimatedProperty p, std::vector<float> t, std::vector<glm::vec4> v) {
  return {p, Interpolation::Linear, std::move(t), std::move(v)};
}

glm::vec4 q4(glm::quat q) { return {q.x, q.y, q.z, q.w}; }

TEST(SampleCurve, InterpolatesClampsAndSteps) {
  const AnimationCurve c = linear(AnimatedProperty::Translation, {1, 3}, {{0, 0, 0, 0}, {2, 4, 6, 0}});
  EXPECT_EQ(sample_curve(c, 0.0f), glm::vec4(0));      // before the first key
  EXPECT_EQ(sample_curve(c, 2.0f), glm::vec4(1, 2, 3, 0));
  EXPECT_EQ(sample_curve(c, 9.0f), glm::vec4(2, 4, 6, 0));  // after the last
  EXPECT_EQ(sample_curve(c, std::numeric_limits<float>::quiet_NaN()), glm::vec4(0));
  AnimationCurve step = c;
  step.interpolation = Interpolation::Step;
  EXPECT_EQ(sample_curve(step, 2.9f), glm::vec4(0));
  // Cubic: in-tangent, value, out-tangent per key; flat tangents ease in and out.
  AnimationCurve cubic{AnimatedProperty::Translation, Interpolation::CubicSpline, {0, 1},
                       {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}}};
  EXPECT_NEAR(sample_curve(cubic, 0.5f).x, 0.5f, 1e-6f);
  EXPECT_NEAR(sample_curve(cubic, 0.25f).x, 0.15625f, 1e-6f);
  // Rotations take the short way.
  const glm::quat a = glm::angleAxis(glm::radians(10.0f), glm::vec3(0, 1, 0));
  const glm::quat b = -glm::angleAxis(glm::radians(30.0f), glm::vec3(0, 1, 0));
  const glm::vec4 mid = sample_curve(linear(AnimatedProperty::Rotation, {0, 1}, {q4(a), q4(b)}), 0.5f);
  EXPECT_NEAR(std::abs(glm::angle(glm::quat(mid.w, mid.x, mid.y, mid.z))), glm::radians(20.0f), 1e-4f);
}

TEST(ActiveAnimation, RepeatsSpeedsPausesAndFinishes) {
  ActiveAnimation once;
  once.update(0.6f, 1.0f);
  once.update(0.6f, 1.0f);
  EXPECT_TRUE(once.is_finished());
  EXPECT_FLOAT_EQ(once.seek_time(), 1.0f);
  EXPECT_EQ(once.completions(), 1u);
  once.update(0.5f, 1.0f);
  EXPECT_FLOAT_EQ(once.seek_time(), 1.0f);  // a finished clip holds its last pose
  once.replay();
  EXPECT_FALSE(once.is_finished());
  EXPECT_EQ(once.seek_time(), 0.0f);

  ActiveAnimation looped;
  looped.repeat().set_speed(2.0f);
  looped.update(1.25f, 1.0f);  // 2.5 clip seconds
  EXPECT_NEAR(looped.seek_time(), 0.5f, 1e-6f);
  EXPECT_EQ(looped.completions(), 2u);
  EXPECT_FALSE(looped.is_finished());
  looped.pause().update(10.0f, 1.0f);
  EXPECT_NEAR(looped.seek_time(), 0.5f, 1e-6f);
  looped.resume().set_speed(-1.0f).update(0.75f, 1.0f);  // backwards across the start
  EXPECT_NEAR(looped.seek_time(), 0.75f, 1e-6f);

  ActiveAnimation twice;
  twice.set_repeat(RepeatAnimation::times(2));
  twice.update(1.5f, 1.0f);
  EXPECT_FALSE(twice.is_finished());
  twice.update(1.0f, 1.0f);
  EXPECT_TRUE(twice.is_finished());
}

// A rig of two bones, "leg" (mask group 0) and "arm" (group 1), and clips that
// move them: each clip puts a bone at a constant translation.
struct Rig : ::testing::Test {
  Assets<AnimationClip> clips{std::make_shared<std::atomic<AssetIndex>>(1)};
  AnimationTargetId leg = root_target_id("leg");
  AnimationTargetId arm = root_target_id("arm");
  std::vector<AnimationTargetId> targets;
  AnimationGraph graph;
  AnimationPlayer player;
  PoseScratch scratch;

  Rig() {
    targets = {leg, arm};
    std::sort(targets.begin(), targets.end());
    graph.add_target_to_mask_group(leg, 0);
    graph.add_target_to_mask_group(arm, 1);
  }
  Handle<AnimationClip> clip(float leg_x, float arm_x) {
    AnimationClip c;
    c.add_curve(leg, linear(AnimatedProperty::Translation, {0}, {{leg_x, 0, 0, 0}}));
    c.add_curve(arm, linear(AnimatedProperty::Translation, {0}, {{arm_x, 0, 0, 0}}));
    return clips.add(std::move(c));
  }
  // The x of each bone after blending, starting from x = -1.
  std::pair<double, double> pose() {
    std::vector<Transform> out(targets.size(), Transform::from_xyz(-1, 0, 0));
    evaluate_pose(graph, clips, player, targets, out, scratch);
    const std::size_t l = targets[0] == leg ? 0 : 1;
    return {out[l].translation.x, out[1 - l].translation.x};
  }
};

TEST_F(Rig, WeightsAreNormalisedPerBone) {
  const AnimationNodeIndex a = graph.add_clip(clip(2, 2), 1.0f, graph.root());
  const AnimationNodeIndex b = graph.add_clip(clip(6, 6), 3.0f, graph.root());
  player.play(a);
  player.play(b).set_weight(1.0f / 3.0f);  // both weigh 1 in the end
  EXPECT_EQ(pose(), std::make_pair(4.0, 4.0));
  player.animation_mut(b)->set_weight(0.0f);
  EXPECT_EQ(pose(), std::make_pair(2.0, 2.0));
  player.stop_all();
  EXPECT_EQ(pose(), std::make_pair(-1.0, -1.0));  // nothing speaks: the bones keep their values
}

TEST_F(Rig, AMaskedNodeLeavesItsGroupsToTheOthers) {
  // Walking legs (mask 0b10: not the arms) under a carrying upper body (0b01: not the legs).
  const AnimationNodeIndex walk = graph.add_clip_with_mask(clip(1, 1), 0b10, 1.0f, graph.root());
  const AnimationNodeIndex carry = graph.add_clip_with_mask(clip(5, 5), 0b01, 1.0f, graph.root());
  player.play(walk);
  player.play(carry);
  EXPECT_EQ(pose(), std::make_pair(1.0, 5.0));
  // A mask on a blend node covers its children.
  const AnimationNodeIndex upper = graph.add_blend(1.0f, graph.root());
  graph.node_mut(upper)->mask = 0b01;
  const AnimationNodeIndex child = graph.add_clip(clip(9, 9), 1.0f, upper);
  player.stop(carry);
  player.play(child);
  EXPECT_EQ(pose(), std::make_pair(1.0, 9.0));
}

TEST_F(Rig, MaskGroupsChangedAtRunTimeApplyToTheNextPose) {
  const AnimationNodeIndex walk = graph.add_clip_with_mask(clip(1, 1), 0b10, 1.0f, graph.root());
  player.play(walk);
  EXPECT_EQ(pose(), std::make_pair(1.0, -1.0));
  graph.clear_mask_groups(arm);
  graph.add_target_to_mask_group(arm, 0);
  EXPECT_EQ(pose(), std::make_pair(1.0, 1.0));
  graph.clear_mask_groups(arm);  // in no group: every node moves it
  EXPECT_EQ(pose(), std::make_pair(1.0, 1.0));
}

// The plugin in a headless app: a player on an entity, bones as entities.
TEST(AnimationPlugin, PlayersAdvanceWithFrameTimeAndPoseTheirBones) {
  App app;
  app.add_plugins(TaskPoolPlugin{1, 1}, AssetPlugin{});
  engine::testing::make_headless(app, 0.25);
  app.add_plugins(AnimationPlugin{});
  World& w = app.world();
  const AnimationTargetId id = root_target_id("bone");
  AnimationClip c;
  c.add_curve(id, linear(AnimatedProperty::Translation, {0, 1}, {{0, 0, 0, 0}, {4, 0, 0, 0}}));
  AnimationGraph graph;
  const AnimationNodeIndex node = graph.add_clip(w.resource_mut<Assets<AnimationClip>>().add(c), 1.0f, graph.root());
  AnimationPlayer player;
  player.play(node).repeat();
  const Entity p = w.spawn(player, AnimationGraphHandle{w.resource_mut<Assets<AnimationGraph>>().add(graph)});
  const Entity bone = w.spawn(Transform{}, AnimationTarget{id, p}, Name{"bone"});
  app.update();  // a quarter of a second per frame
  EXPECT_NEAR(w.get<Transform>(bone)->translation.x, 1.0, 1e-6);
  app.update();
  EXPECT_NEAR(w.get<GlobalTransform>(bone)->translation.x, 2.0, 1e-6);  // propagated the same frame
  w.get_mut<AnimationPlayer>(p)->pause_all();
  app.update();
  EXPECT_NEAR(w.get<Transform>(bone)->translation.x, 2.0, 1e-6);
  ASSERT_NE(w.get<AnimationTargets>(p), nullptr);
  EXPECT_EQ(w.get<AnimationTargets>(p)->sorted.size(), 1u);
}

}  // namespace
}  // namespace quarn::engine::scene
