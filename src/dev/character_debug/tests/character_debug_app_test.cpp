// The debugger as a headless app (no window, no GPU) over the synthetic
// characters, clips and tools: the character comes to life, the item goes to
// the right hand, the buttons and layers drive the player.
#include "dev/character_debug/character_debug_plugin.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "debugger_assets.hpp"
#include "dev/character_debug/character_debug_types.hpp"
#include "test_app.hpp"
#include "test_dir.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/scene/animation.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/text.hpp"

namespace quarn::plugins::character_debug {
namespace {

namespace fs = std::filesystem;
using Tag = Action::Tag;
using engine::Entity;

struct DebuggerApp : ::testing::Test {
  core::TestDir dir;
  fs::path cwd = fs::current_path();
  engine::App app;

  DebuggerApp() {
    testing::write_debugger_assets(dir.path() / "assets");
    fs::current_path(dir.path());
    assemble_character_app(app, {.window = false, .render = false});
  }
  ~DebuggerApp() override { fs::current_path(cwd); }

  engine::World& w() { return app.world(); }
  const Rig& rig() { return w().resource<Rig>(); }
  const Bones& bones() { return w().resource<Bones>(); }

  template <typename F>
  bool run_until(F done) {
    return engine::testing::update_until(app, done);
  }
  bool ready() {
    return rig().equip_entity && bones().has_selection() && w().get<engine::Children>(*rig().equip_entity);
  }
  std::string selected_bone() { return bones().has_selection() ? bones().list[bones().selected].first : "-"; }

  void press(Action a) {
    for (auto [e, action] : w().query<Entity, Action>()) {
      if (action == a) w().insert(e, engine::ui::Interaction::Pressed);
    }
    app.update();
  }
  std::string text_of(auto marker) {
    for (auto [t, m] : w().query<engine::ui::Text, decltype(marker)>()) return t.value;
    return "(none)";
  }
  const engine::scene::AnimationPlayer* player() {
    return rig().player ? w().get<engine::scene::AnimationPlayer>(*rig().player) : nullptr;
  }
};

TEST_F(DebuggerApp, TheKingComesToLifeWithThePickaxeInHisRightHand) {
  ASSERT_TRUE(run_until([&] { return ready(); })) << selected_bone();
  EXPECT_EQ(selected_bone(), "Hand_R");
  EXPECT_FALSE(rig().auto_hand);
  // The item hangs on the hand; no bone of it is listed.
  EXPECT_EQ(w().get<engine::Parent>(*rig().equip_entity)->entity, bones().list[bones().selected].second);
  std::set<std::string> names;
  for (const auto& [name, e] : bones().list) {
    EXPECT_TRUE(names.insert(name).second) << "listed twice: " << name;
    for (Entity x = e; const auto* p = w().get<engine::Parent>(x); x = p->entity) {
      EXPECT_NE(x, *rig().equip_entity) << name;
    }
  }
  // All 27 clip nodes run for ever on the character's player (not the item's);
  // drive_anim gives the whole-body idle its weight.
  ASSERT_NE(player(), nullptr);
  app.update();  // the item's scene, with a player of its own, is in the world now
  for (Entity x = *rig().player; const auto* p = w().get<engine::Parent>(x); x = p->entity) {
    EXPECT_NE(x, *rig().equip_entity) << "the item's player is not the character's";
  }
  EXPECT_EQ(player()->playing().size(), 27u);
  const auto& nodes = w().resource<CharAssets>().anim_nodes;
  EXPECT_EQ(player()->animation(nodes[0].full)->weight(), 1.0f);
  EXPECT_EQ(player()->animation(nodes[0].lower)->weight(), 0.0f);
  EXPECT_EQ(player()->animation(nodes[7].upper)->weight(), 0.0f);
  // The bone-mask rule sorted the skeleton: the hand is upper body, spine_02 in no group.
  const auto& graph = *w().resource<engine::Assets<engine::scene::AnimationGraph>>().get(
      w().resource<CharAssets>().graph);
  const std::map<std::string, std::uint64_t> groups = {{"Hand_R", 0b10}, {"spine_02", 0}, {"thigh_l", 0b01}};
  std::size_t seen = 0;
  for (auto [target, name] : w().query<engine::scene::AnimationTarget, engine::Name>()) {
    auto it = groups.find(name.value);
    if (it == groups.end()) continue;
    EXPECT_EQ(graph.mask_groups_of(target.id), it->second) << name.value;
    ++seen;
  }
  EXPECT_EQ(seen, 3u);
  EXPECT_EQ(text_of(ReadoutText{}).rfind("bone: Hand_R (", 0), 0u) << text_of(ReadoutText{});

  // Layer on with an overlay: the lower body plays the base, the upper body the overlay.
  press(Action::with_index(Tag::OverlayAnim, 4));
  app.update();
  EXPECT_TRUE(rig().layer_on);
  EXPECT_EQ(player()->animation(nodes[0].full)->weight(), 0.0f);
  EXPECT_EQ(player()->animation(nodes[0].lower)->weight(), 1.0f);
  EXPECT_EQ(player()->animation(nodes[4].upper)->weight(), 1.0f);
  press(Action::of(Tag::WeightDown));
  app.update();
  EXPECT_NEAR(player()->animation(nodes[4].upper)->weight(), 0.9f, 1e-6f);

  // Pause freezes everything; the label says PLAY.
  press(Action::of(Tag::TogglePause));
  app.update();
  EXPECT_TRUE(player()->all_paused());
  EXPECT_EQ(text_of(PauseLabel{}), "PLAY");
  press(Action::of(Tag::TogglePause));
  app.update();
  EXPECT_FALSE(player()->all_paused());
  EXPECT_EQ(text_of(PauseLabel{}), "PAUSE");
}

TEST_F(DebuggerApp, AnotherCharacterRebuildsTheSkeletonAndReattachesTheItem) {
  ASSERT_TRUE(run_until([&] { return ready(); }));
  const Entity old_root = *rig().root;
  press(Action::with_index(Tag::Character, 0));  // the one shown: nothing happens
  EXPECT_EQ(*rig().root, old_root);
  press(Action::with_index(Tag::Character, 2));
  app.update();  // a press takes effect in the next frame
  EXPECT_FALSE(w().alive(old_root));
  ASSERT_TRUE(run_until([&] { return ready() && *rig().root != old_root; }));
  EXPECT_EQ(selected_bone(), "Hand_R");
  EXPECT_EQ(rig().character, 2u);

  // Choosing the shovel and then "None": the item changes, then goes.
  press(Action::with_index(Tag::Equip, 2));
  ASSERT_TRUE(run_until([&] { return ready(); }));
  press(Action::with_index(Tag::Equip, 0));
  app.update();
  EXPECT_FALSE(rig().equip_entity);
  // Next bone moves the (absent) item's place; the readout follows.
  press(Action::of(Tag::NextBone));
  app.update();
  EXPECT_NE(selected_bone(), "Hand_R");
  EXPECT_NE(text_of(ReadoutText{}).find("bone: " + selected_bone()), std::string::npos);
}

}  // namespace
}  // namespace quarn::plugins::character_debug
