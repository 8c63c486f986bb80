// The synthetic character through the engine: the walking clip poses only the
// legs, and an upper-body clip masked over it moves only the arms.
#include <gtest/gtest.h>

#include <cstdlib>

#include "quarn/modelgen/models.hpp"
#include "scene_render_fixture.hpp"

namespace quarn::modelgen {
namespace {

using namespace engine;
using namespace engine::scene;

struct Lavapipe {
  Lavapipe() { setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0); }
};

struct Walker : Lavapipe, scene::testing::SceneRenderApp {
  Entity player;
  AnimationNodeIndex walk = 0;
  AnimationNodeIndex walk_legs = 0;  // the walk, masked off the upper body
  AnimationNodeIndex carry = 0;      // arms only, masked off the lower body
  Handle<AnimationGraph> graph;

  Walker() : scene::testing::SceneRenderApp(128) {
    source->put("king.glb", *character_glb(Character::King));
    source->put("walking.glb", *animation_glb("walking"));
    source->put("carrying.glb", *animation_glb("carrying_arm_only"));
    // From the character's left side, where the legs swing across the view.
    look_from({3, 0.9, 0}, {0, 0.9, 0});
    app.world().spawn(render::DirectionalLight3d{}, Transform{}.looking_at({-1, -0.3, 0}, {0, 1, 0}));
    const Entity holder = spawn_scene("king.glb");
    if (const auto* instance = app.world().get<SceneInstance>(holder)) player = instance->root;
    AnimationGraph g;
    walk = g.add_clip(server().load<AnimationClip>("walking.glb"), 1.0f, g.root());
    walk_legs = g.add_clip_with_mask(server().load<AnimationClip>("walking.glb"), 0b10, 1.0f, g.root());
    carry = g.add_clip_with_mask(server().load<AnimationClip>("carrying.glb"), 0b01, 1.0f, g.root());
    // Upper body in group 1, the rest in group 0.
    for (auto [name, target] : app.world().query<Name, AnimationTarget>()) {
      g.add_target_to_mask_group(target.id, is_upper_body_bone(name.value) ? 1 : 0);
    }
    graph = app.world().resource_mut<Assets<AnimationGraph>>().add(g);
    app.world().insert(player, AnimationGraphHandle{graph});
    EXPECT_TRUE(update_until([&] { return app.world().resource<Assets<AnimationClip>>().size() == 2; }));
  }

  // The frame with only `nodes` playing, all at clip time t.
  render::Pixels pose(std::initializer_list<AnimationNodeIndex> nodes, float t) {
    if (auto* p = app.world().get_mut<AnimationPlayer>(player)) {
      p->stop_all();
      for (AnimationNodeIndex n : nodes) p->play(n).set_speed(0.0f).seek_to(t);
    }
    app.update();
    return pixels();
  }
};

// Rows (from the top) of the pixels that differ between two frames.
std::vector<std::uint32_t> differing_rows(const render::Pixels& a, const render::Pixels& b) {
  std::vector<std::uint32_t> rows;
  for (std::uint32_t y = 0; y < a.height; ++y) {
    for (std::uint32_t x = 0; x < a.width; ++x) {
      const std::uint8_t* p = a.at(x, y);
      const std::uint8_t* q = b.at(x, y);
      if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 24) rows.push_back(y);
    }
  }
  return rows;
}

// The hips (y = 0.95) are about row 61 of the 128-row view; hands hang to row 67.
TEST_F(Walker, TwoTimesOfTheWalkDifferOnlyInTheLegs) {
  const render::Pixels stride = pose({walk}, 0.0f);
  const render::Pixels passing = pose({walk}, 0.25f);
  const auto rows = differing_rows(stride, passing);
  EXPECT_GT(rows.size(), 40u);
  for (std::uint32_t y : rows) EXPECT_GE(y, 56u) << "a difference above the hips";
}

TEST_F(Walker, AnUpperBodyClipMaskedOverTheWalkMovesOnlyTheArms) {
  const render::Pixels walking = pose({walk}, 0.25f);
  const render::Pixels carrying = pose({walk_legs, carry}, 0.25f);
  const auto rows = differing_rows(walking, carrying);
  EXPECT_GT(rows.size(), 40u);
  for (std::uint32_t y : rows) EXPECT_LT(y, 72u) << "a difference below the hands";
  // The legs walk as before: the masked walk is the walk, below the arms.
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](std::uint32_t y) { return y < 50; }));  // arms held forward
}

}  // namespace
}  // namespace quarn::modelgen
