/*
 * Checks the unit helpers against hand-computed numbers, then runs one system inside a small app.
 * The animation tests feed targets into a blend and motion values into the target chooser, the
 * bone tests classify names from several rig conventions, and the troop tests parse a typed count
 * and split large orders into messages. The last test fills a registry by hand and reads back the
 * statistics that the measuring system stores.
 */
#include "plugins/units/unit_anim.hpp"

#include <gtest/gtest.h>

#include "plugins/units/unit_motion.hpp"
#include "plugins/units/unit_troops.hpp"
#include "quarn/engine/default_plugins.hpp"

namespace quarn::plugins::units {
namespace {

TEST(UnitAnim, BlendSpeedsAndStates) {
  AnimState s;
  AnimTargets t;
  t.idle = 0.0f;
  t.walking = 1.0f;
  // After 0.1 s the weights have moved 1 - 1/e of the way to their targets: walking rises from 0
  // to 0.632 and idle falls from 1 to 0.368.
  blend_towards(s, t, 0.1f);
  EXPECT_NEAR(s.walking, 0.632f, 0.001f);
  EXPECT_NEAR(s.idle, 0.368f, 0.001f);

  const double walk = 2.0, run = 4.0, rate = 60.0;
  AnimTargets at = anim_targets(true, 3.0, walk, run, rate, 0, false);  // exactly half way: runs
  EXPECT_EQ(at.running, 1.0f);
  EXPECT_EQ(at.walking, 0.0f);
  at = anim_targets(true, 2.0, walk, run, rate, 1, false);
  EXPECT_EQ(at.walking, 1.0f);
  EXPECT_FLOAT_EQ(at.walk_speed, 1.0f);
  // 6 / 2 would play the walk at three times its pace, but the expected value stops at 1.8.
  EXPECT_FLOAT_EQ(anim_targets(true, 6.0, walk, run, rate, 0, false).walk_speed, 1.8f);
  EXPECT_FLOAT_EQ(anim_targets(true, 6.0, walk, run, 0.0, 0, false).walk_speed, 1.0f);  // clock paused
  // Carrying while walking: the legs walk masked, the arms carry.
  at = anim_targets(true, 2.0, walk, run, rate, 8, false);
  EXPECT_EQ(at.walking, 0.0f);
  EXPECT_EQ(at.walking_masked, 1.0f);
  EXPECT_EQ(at.carrying, 1.0f);
  at = anim_targets(false, 0.0, walk, run, rate, 2, false);
  EXPECT_EQ(at.mining, 1.0f);
  EXPECT_EQ(at.idle, 0.0f);
  EXPECT_FLOAT_EQ(anim_targets(false, 0.0, walk, run, rate, 0, true).idle, 0.15f);
  EXPECT_FLOAT_EQ(kPunchSeconds, 2.2333333f);
}

TEST(UnitAnim, BoneGroupsAndHands) {
  EXPECT_EQ(bone_mask_group("thumb_01_r"), 1u);
  EXPECT_EQ(bone_mask_group("Head"), 0u);  // case matters
  EXPECT_EQ(bone_mask_group("head"), 1u);
  EXPECT_EQ(bone_mask_group("spine_02"), std::nullopt);
  EXPECT_EQ(bone_mask_group("thigh_l"), 0u);
  engine::scene::AnimationGraph g;
  // Group 1 shows up as bit 1 of the mask, hence 0b10; a bone without a group leaves the mask at
  // 0.
  classify_bone_mask(g, {7}, "UpperArm_R");
  classify_bone_mask(g, {8}, "spine_02");
  EXPECT_EQ(g.mask_groups_of({7}), 0b10u);
  EXPECT_EQ(g.mask_groups_of({8}), 0u);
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
  // Text that is not a plain number within 32 bits falls back to 50, and so does a number with a
  // space or a minus sign in front. A typed 0 stays 0.
  for (const Case& c : {Case{"12", 12}, {"abc", 50}, {"", 50}, {"-5", 50}, {"+7", 7}, {"+", 50}, {"0", 0},
                        {"99999999999", 50}, {"4294967295", 4294967295u}, {" 3", 50}}) {
    EXPECT_EQ(parse_troop_count(c.text), c.want) << c.text;
  }
  // One message per 50,000 ids, so no message comes near the 1 MiB frame.
  std::vector<std::uint64_t> ids(120001);
  // Each id equals its index, so 120000 at the end of the third message shows that the split 50000
  // + 50000 + 20001 kept the order.
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;
  const auto msgs = move_messages(ids, {0, 0, 1});
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(std::get<protocol::ClientMsg::MoveUnits>(msgs[0].value).units.size(), 50000u);
  EXPECT_EQ(std::get<protocol::ClientMsg::MoveUnits>(msgs[2].value).units.size(), 20001u);
  EXPECT_EQ(std::get<protocol::ClientMsg::MoveUnits>(msgs[2].value).units.back(), 120000u);
  EXPECT_EQ(order_messages(std::span<const std::uint64_t>(ids.data(), 3), protocol::UnitOrder::Mine{4}).size(), 1u);
  EXPECT_TRUE(move_messages({}, {0, 0, 1}).empty());
}

TEST(UnitStats, ThousandUnitsThreeHundredRigs) {
  engine::App app;
  app.add_plugins(engine::MinimalPlugins{});
  app.insert_resource(UnitsDiag{"domain/units/count", "domain/units/ram", "domain/units/vram"});
  auto& store = app.world().init_resource<engine::DiagnosticsStore>();
  for (const char* n : {"domain/units/count", "domain/units/ram", "domain/units/vram"}) store.register_diagnostic(n);
  UnitRegistry r;
  // operator[] creates default entries, so the counts need no real rigs.
  for (std::uint64_t id = 0; id < 1000; ++id) r.units[id];
  for (std::uint64_t id = 0; id < 300; ++id) r.entities[id];
  app.insert_resource(std::move(r));
  // Added without the plugin's half-second timer, so the single update below already measures.
  app.add_systems(engine::Update, measure_units);
  app.update();
  const auto& s = app.world().resource<engine::DiagnosticsStore>();
  EXPECT_EQ(s.get("domain/units/count")->value(), 1000.0);
  EXPECT_EQ(s.get("domain/units/ram")->value(), 138400.0);
  EXPECT_EQ(s.get("domain/units/vram")->value(), 0.0);
}

}  // namespace
}  // namespace quarn::plugins::units
