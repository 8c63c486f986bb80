/*
 * Checks how a unit's state becomes clip weights, how bones and hands are recognised by name, how
 * troop counts and long id lists are handled, and what the unit diagnostics report. The first
 * tests call the functions directly with plain values. The later ones go through RigApp, where
 * attach_rig_players gives a child player its clips and drive_animations copies the blended
 * AnimState of the root onto them. Time moves by a fixed step per update, so the number of updates
 * decides how far a blend has come.
 */
#include "gameplay/units/unit_anim.hpp"

#include <gtest/gtest.h>

#include "gameplay/units/unit_motion.hpp"
#include "gameplay/units/unit_troops.hpp"
#include "quarn/engine/default_plugins.hpp"

namespace quarn::plugins::units {
namespace {

// The blend is exponential: 0.1 s covers 1 - e^-1 = 0.632 of the way to the target. A fresh
// AnimState stands fully in idle, so idle falls to e^-1 = 0.368 while walking rises to 0.632.
TEST(UnitAnim, BlendSpeedsAndStates) {
  AnimState s;
  AnimTargets t;
  t.idle = 0.0f;
  t.walking = 1.0f;
  blend_towards(s, t, 0.1f);
  EXPECT_NEAR(s.walking, 0.632f, 0.001f);
  EXPECT_NEAR(s.idle, 0.368f, 0.001f);

  const double walk = 2.0, run = 4.0, rate = 60.0;
  // The mean of 2 and 4 is 3, and a speed equal to the mean already counts as running.
  AnimTargets at = anim_targets(true, 3.0, walk, run, rate, 0, false);  // exactly half way: runs
  EXPECT_EQ(at.running, 1.0f);
  EXPECT_EQ(at.walking, 0.0f);
  at = anim_targets(true, 2.0, walk, run, rate, 1, false);
  EXPECT_EQ(at.walking, 1.0f);
  EXPECT_FLOAT_EQ(at.walk_speed, 1.0f);
  // 6 against a walking reference of 2 would be threefold playback; it is held at 1.8.
  EXPECT_FLOAT_EQ(anim_targets(true, 6.0, walk, run, rate, 0, false).walk_speed, 1.8f);
  EXPECT_FLOAT_EQ(anim_targets(true, 6.0, walk, run, 0.0, 0, false).walk_speed, 1.0f);  // clock paused
  // Carrying while walking: the legs walk masked, the arms carry.
  at = anim_targets(true, 2.0, walk, run, rate, 8, false);
  EXPECT_EQ(at.walking, 0.0f);
  EXPECT_EQ(at.walking_masked, 1.0f);
  EXPECT_EQ(at.carrying, 1.0f);
  // Standing still in state 2, the work clip takes the full weight and idle gives way to it.
  at = anim_targets(false, 0.0, walk, run, rate, 2, false);
  EXPECT_EQ(at.mining, 1.0f);
  EXPECT_EQ(at.idle, 0.0f);
  // With the last argument true, a standing unit keeps 0.15 of idle instead of all of it.
  EXPECT_FLOAT_EQ(anim_targets(false, 0.0, walk, run, rate, 0, true).idle, 0.15f);
  EXPECT_FLOAT_EQ(kPunchSeconds, 2.2333333f);
}

TEST(UnitAnim, BoneGroupsAndHands) {
  // Group 1 holds the upper body's bones and group 0 the legs'. "Head" misses the lower-case name
  // and lands in group 0, while spine_02 belongs to neither, so both masked halves move it.
  EXPECT_EQ(bone_mask_group("thumb_01_r"), 1u);
  EXPECT_EQ(bone_mask_group("Head"), 0u);  // case matters
  EXPECT_EQ(bone_mask_group("head"), 1u);
  EXPECT_EQ(bone_mask_group("spine_02"), std::nullopt);
  EXPECT_EQ(bone_mask_group("thigh_l"), 0u);
  engine::scene::AnimationGraph g;
  classify_bone_mask(g, {7}, "UpperArm_R");
  classify_bone_mask(g, {8}, "spine_02");
  // The mask is a bit set: group 1 gives 1 << 1 = 0b10, and a bone without a group leaves it at 0.
  EXPECT_EQ(g.mask_groups_of({7}), 0b10u);
  EXPECT_EQ(g.mask_groups_of({8}), 0u);
  // Rigs name the hand differently, with a prefix, a suffix or a spelled-out side; the left hand
  // must fail in each style it is tried in.
  EXPECT_TRUE(is_right_hand("mixamorig:RightHand"));
  EXPECT_TRUE(is_right_hand("B_Hand_R"));
  EXPECT_TRUE(is_right_hand("Hand_R"));
  EXPECT_FALSE(is_right_hand("Hand_L"));
  EXPECT_FALSE(is_right_hand("LeftHand"));
}

TEST(UnitTroops, CountsAndOrderSplitting) {
  struct Case {
    const char* text;
    std::uint32_t want;
  };
  // Text that is no whole number in 32 bits falls back to 50, including a leading space, a lone
  // plus and a value past 4294967295. Zero is a valid count and is not replaced.
  for (const Case& c : {Case{"12", 12}, {"abc", 50}, {"", 50}, {"-5", 50}, {"+7", 7}, {"+", 50}, {"0", 0},
                        {"99999999999", 50}, {"4294967295", 4294967295u}, {" 3", 50}}) {
    EXPECT_EQ(parse_troop_count(c.text), c.want) << c.text;
  }
  // One message per 50,000 ids, so no message comes near the 1 MiB frame.
  std::vector<std::uint64_t> ids(120001);
  // Each id equals its index, so the last id of the last message shows that the order is kept and
  // the tail is not lost: 50000 + 50000 + 20001 = 120001.
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;
  const auto msgs = move_messages(ids, {0, 0, 1});
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(std::get<protocol::ClientMsg::MoveUnits>(msgs[0].value).units.size(), 50000u);
  EXPECT_EQ(std::get<protocol::ClientMsg::MoveUnits>(msgs[2].value).units.size(), 20001u);
  EXPECT_EQ(std::get<protocol::ClientMsg::MoveUnits>(msgs[2].value).units.back(), 120000u);
  EXPECT_EQ(order_messages(std::span<const std::uint64_t>(ids.data(), 3), protocol::UnitOrder::Mine{4}).size(), 1u);
  // No units means no message at all, rather than one with an empty list.
  EXPECT_TRUE(move_messages({}, {0, 0, 1}).empty());
}

TEST(UnitStats, ThousandUnitsThreeHundredRigs) {
  engine::App app;
  app.add_plugins(engine::MinimalPlugins{});
  app.insert_resource(UnitsDiag{"domain/units/count", "domain/units/ram", "domain/units/vram"});
  auto& store = app.world().init_resource<engine::DiagnosticsStore>();
  // The same three paths go into UnitsDiag and the store; measure_units reports under the former
  // and the test reads the latter.
  for (const char* n : {"domain/units/count", "domain/units/ram", "domain/units/vram"}) store.register_diagnostic(n);
  UnitRegistry r;
  // Indexing with a new id creates a default entry, which is enough because the count comes from
  // the number of units, not from the 300 entities.
  for (std::uint64_t id = 0; id < 1000; ++id) r.units[id];
  for (std::uint64_t id = 0; id < 300; ++id) r.entities[id];
  app.insert_resource(std::move(r));
  app.add_systems(engine::Update, measure_units);
  app.update();
  const auto& s = app.world().resource<engine::DiagnosticsStore>();
  EXPECT_EQ(s.get("domain/units/count")->value(), 1000.0);
  EXPECT_EQ(s.get("domain/units/ram")->value(), 138400.0);
  EXPECT_EQ(s.get("domain/units/vram")->value(), 0.0);
}

}  // namespace
}  // namespace quarn::plugins::units

namespace quarn::plugins::units {
namespace {

// A rig's player gets the shared clips when it appears, and then follows the
// unit: a villager carrying goods while it walks moves its legs with the
// masked walk and its arms with the carrying clip; far away its clips freeze.
struct RigApp {
  engine::App app;
  // Both are set by spawn(), so it must run before clips(), weight() or a lookup on root.
  engine::Entity root, player;
  RigApp() {
    app.add_plugins(engine::TimePlugin{});
    // Frame time, not the game clock, drives the blend: it still completes in the test that sets
    // the clock's rate to 0.
    app.insert_resource(engine::TimeUpdateStrategy::manual(0.1));
    app.init_resource<clock::GameClock>();
    game::units::UnitAssets assets;
    // The numbers are the clips' node indices in the animation graph, one distinct value each, and
    // the tests name clips by them: 1 idle, 4 punch, 8 carrying, 10 masked walk.
    assets.idle = 1, assets.walking = 2, assets.running = 3, assets.fight_punching = 4, assets.mining = 5;
    assets.digging = 6, assets.gathering = 7, assets.carrying = 8, assets.idle_masked = 9;
    assets.walking_masked = 10, assets.running_masked = 11;
    app.insert_resource(assets);
    // The order lets a new player receive its clips and its first weights within the same update.
    app.add_systems(engine::Update, engine::chain(attach_rig_players, drive_animations));
  }
  engine::World& w() { return app.world(); }
  void spawn(protocol::UnitActivity activity, double speed, bool idle_only = false) {
    protocol::UnitRecord rec;
    rec.kind = protocol::UnitKind::Villager;
    rec.activity = activity;
    rec.route.points = {{0, 0, 1}, glm::normalize(protocol::Vec3d(0.1, 0, 1))};
    // Departure lies one second before the current game time, so the unit is already under way in
    // the first frame.
    rec.route.depart = w().resource<clock::GameClock>().time - 1.0;
    rec.route.speed = speed;
    auto route = std::make_shared<const UnitRoute>(prepare_route(rec.route));
    root = w().spawn(Unit{rec, route, std::nullopt, true}, AnimRig{idle_only}, AnimState{});
    player = w().spawn(engine::scene::AnimationPlayer{});
    // The player sits on a child, as in a loaded rig; attach_rig_players has to link it to the
    // root, which then carries RigPlayer.
    w().set_parent(player, root);
  }
  const engine::scene::AnimationPlayer& clips() { return *w().get<engine::scene::AnimationPlayer>(player); }
  // Gives -1 for a clip that is not playing, which keeps it apart from a clip playing at weight 0.
  float weight(engine::scene::AnimationNodeIndex n) {
    const auto* a = clips().animation(n);
    return a ? a->weight() : -1.0f;
  }
};

TEST(UnitAnimApp, ACarrierWalksWithItsLegsAndCarriesWithItsArms) {
  RigApp a;
  a.w().resource_mut<clock::GameClock>().rate = 0.0;  // the walk stays under way
  a.spawn(protocol::UnitActivity::Carrying, 0.005);
  a.app.update();
  ASSERT_TRUE(a.w().get<RigPlayer>(a.root));
  EXPECT_EQ(a.w().get<RigPlayer>(a.root)->player, a.player);
  EXPECT_EQ(a.clips().playing().size(), 10u) << "every clip but the punch, looping";
  EXPECT_FALSE(a.clips().is_playing_animation(4));
  // Thirty steps of 0.1 s leave about e^-30 of the starting pose, far inside the tolerance of
  // 1e-3.
  for (int i = 0; i < 30; ++i) a.app.update();
  const auto& s = *a.w().get<AnimState>(a.root);
  EXPECT_NEAR(s.walking_masked, 1.0f, 1e-3);
  EXPECT_NEAR(s.carrying, 1.0f, 1e-3);
  EXPECT_NEAR(s.walking, 0.0f, 1e-3);
  EXPECT_NEAR(s.idle, 0.0f, 1e-3);
  // The player carries the state's weights; rate 0 leaves the speeds at 1.
  EXPECT_EQ(a.weight(10), s.walking_masked);
  EXPECT_EQ(a.weight(8), s.carrying);
  EXPECT_EQ(a.weight(1), s.idle);
  EXPECT_EQ(a.clips().animation(10)->speed(), 1.0f);

  // Far from the camera: paused, and left alone until it comes back.
  a.w().get_mut<AnimState>(a.root)->far = true;
  // One update is enough in either direction, and the paused flag in the state has to change
  // together with the clips.
  a.app.update();
  EXPECT_TRUE(a.clips().all_paused());
  EXPECT_TRUE(a.w().get<AnimState>(a.root)->paused);
  a.w().get_mut<AnimState>(a.root)->far = false;
  a.app.update();
  EXPECT_FALSE(a.clips().all_paused());
  EXPECT_FALSE(a.w().get<AnimState>(a.root)->paused);
}

TEST(UnitAnimApp, AWalkIsPlayedAtTheGroundSpeedAndAnIdleOnlyRigPlaysOneClip) {
  RigApp a;
  a.w().resource_mut<clock::GameClock>().rate = 1.0;
  a.spawn(protocol::UnitActivity::Walking, 0.005);
  for (int i = 0; i < 3; ++i) a.app.update();
  // 0.005 against a walking reference of 0.026: the slowest playback, 0.6.
  EXPECT_FLOAT_EQ(a.clips().animation(2)->speed(), 0.6f);
  EXPECT_GT(a.weight(2), 0.5f) << "walking, not running, below the mean of the two speeds";
  // Zero and not -1: the running clip is playing too, with no weight, ready to be blended in.
  EXPECT_EQ(a.weight(3), 0.0f);

  // An idle-only rig is given the idle clip alone, so one clip plays where a full rig has ten.
  RigApp marker;
  marker.spawn(protocol::UnitActivity::Idle, 0.0, true);
  marker.app.update();
  EXPECT_EQ(marker.clips().playing().size(), 1u);
  EXPECT_TRUE(marker.clips().is_playing_animation(1));
}

}  // namespace
}  // namespace quarn::plugins::units
