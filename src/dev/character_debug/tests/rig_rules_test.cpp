/*
 * Pins down the rules that change and describe the debugger's state without running an app: the
 * camera's start, button actions, highlights, animation weights, the readout, the pasted snippet
 * and the limits on placement. The tests fill a Rig and a Bones list by hand, call one rule and
 * compare the result. Pending flags on the rig are the only trace here of a respawn or re-equip,
 * so the action tests check them next to the values. Texts and colours are compared exactly, so
 * changing one means changing it here too.
 */
#include "dev/character_debug/rig_rules.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

namespace quarn::plugins::character_debug {
namespace {

using Tag = Action::Tag;
namespace ui = engine::ui;

// Gives each name its own entity index, counting from 1, in the order listed. That order matters,
// since the tests select bones by their position in the list.
Bones bones_named(std::initializer_list<const char*> names) {
  Bones b;
  std::uint32_t i = 1;
  for (const char* n : names) b.list.emplace_back(n, engine::Entity{i++, 0});
  return b;
}

TEST(CharacterDebugRules, CameraStartsAboveAndBesideTheCharacter) {
  const glm::vec3 p = camera_position(DebugCam{});
  // With yaw 0.6, pitch 0.3 and distance 2.4, x is 2.4 * cos 0.3 * sin 0.6 = 1.295. The height is
  // 2.4 * sin 0.3 = 0.709 above a target at 0.55.
  EXPECT_NEAR(p.x, 1.295f, 1e-3f);
  EXPECT_NEAR(p.y, 1.259f, 1e-3f);
  EXPECT_NEAR(p.z, 1.892f, 1e-3f);
}

TEST(CharacterDebugRules, EveryButtonChangesWhatItNames) {
  // One button press: before() puts the state where the effect will show, and check() looks at it
  // after the action.
  struct Case {
    const char* name;
    Action action;
    std::function<void(Rig&, Bones&)> before;
    std::function<void(const Rig&, const Bones&)> check;
  };
  const auto none = [](Rig&, Bones&) {};
  // The character rows clear respawn_pending first, so that the check sees only what the action
  // did: choosing the current character must not ask for a respawn. Scaling down divides by the
  // same 1.1 that scaling up multiplies by, so one press of each returns to the start.
  const std::vector<Case> cases = {
      {"same character", Action::with_index(Tag::Character, 0), [](Rig& r, Bones&) { r.respawn_pending = false; },
       [](const Rig& r, const Bones&) { EXPECT_FALSE(r.respawn_pending); }},
      {"other character", Action::with_index(Tag::Character, 2), [](Rig& r, Bones&) { r.respawn_pending = false; },
       [](const Rig& r, const Bones&) {
         EXPECT_EQ(r.character, 2u);
         EXPECT_TRUE(r.respawn_pending);
       }},
      {"base anim", Action::with_index(Tag::BaseAnim, 4), none,
       [](const Rig& r, const Bones&) { EXPECT_EQ(r.base_anim, 4u); }},
      {"equip", Action::with_index(Tag::Equip, 3), none,
       [](const Rig& r, const Bones&) {
         EXPECT_EQ(r.equip, 3u);
         EXPECT_TRUE(r.reequip_pending);
       }},
      {"pause", Action::of(Tag::TogglePause), none, [](const Rig& r, const Bones&) { EXPECT_TRUE(r.paused); }},
      {"prev wraps", Action::of(Tag::PrevBone), [](Rig&, Bones& b) { b.selected = 0; },
       [](const Rig& r, const Bones& b) {
         // With three bones, a step back from index 0 lands on 2. A new bone also asks for a
         // re-equip, just as choosing an item does.
         EXPECT_EQ(b.selected, 2u);
         EXPECT_TRUE(r.reequip_pending);
       }},
      {"next wraps", Action::of(Tag::NextBone), [](Rig&, Bones& b) { b.selected = 2; },
       [](const Rig&, const Bones& b) { EXPECT_EQ(b.selected, 0u); }},
      {"hand bone", Action::of(Tag::HandBone), none,
       [](const Rig& r, const Bones& b) {
         // Hand_L comes earlier in the list, so a search that took the first name with "Hand" in
         // it would stop at index 1. The prefix before RightHand must not hide the match.
         EXPECT_EQ(b.selected, 2u) << "mixamorig:RightHand, not Hand_L";
         EXPECT_TRUE(r.reequip_pending);
       }},
      {"mode", Action::with_small(Tag::Mode, 2), none,
       [](const Rig& r, const Bones&) { EXPECT_EQ(r.mode, GizmoMode::Scale); }},
      {"scale up", Action::of(Tag::ScaleUp), none,
       [](const Rig& r, const Bones&) { EXPECT_FLOAT_EQ(r.scale, 110.0f); }},
      {"scale down", Action::of(Tag::ScaleDown), none,
       [](const Rig& r, const Bones&) { EXPECT_NEAR(r.scale, 100.0f / 1.1f, 1e-4f); }},
      {"axis", Action::with_small(Tag::Axis, 0), none, [](const Rig& r, const Bones&) { EXPECT_EQ(r.axis, 0); }},
      {"reset", Action::of(Tag::ResetTransform),
       [](Rig& r, Bones&) {
         // All three parts are moved off their defaults, so a reset that forgot one of them would
         // fail.
         r.offset = {1, 2, 3};
         r.scale = 7.0f;
         r.rotation = glm::angleAxis(1.0f, glm::vec3(0, 1, 0));
       },
       [](const Rig& r, const Bones&) {
         EXPECT_EQ(r.offset, glm::vec3(0.0f));
         EXPECT_EQ(r.rotation, glm::quat(1, 0, 0, 0));
         EXPECT_EQ(r.scale, 100.0f);
       }},
      {"layer", Action::of(Tag::ToggleLayer), none, [](const Rig& r, const Bones&) { EXPECT_TRUE(r.layer_on); }},
      {"overlay turns the layer on", Action::with_index(Tag::OverlayAnim, 5), none,
       [](const Rig& r, const Bones&) {
         // Choosing an overlay clip while the layer is off must also switch the layer on,
         // otherwise the choice would have no visible effect.
         EXPECT_EQ(r.overlay_anim, 5u);
         EXPECT_TRUE(r.layer_on);
       }},
      {"weight up stops at 1", Action::of(Tag::WeightUp), [](Rig& r, Bones&) { r.overlay_weight = 0.95f; },
       [](const Rig& r, const Bones&) { EXPECT_FLOAT_EQ(r.overlay_weight, 1.0f); }},
      {"weight down stops at 0", Action::of(Tag::WeightDown), [](Rig& r, Bones&) { r.overlay_weight = 0.05f; },
       [](const Rig& r, const Bones&) { EXPECT_FLOAT_EQ(r.overlay_weight, 0.0f); }},
  };
  // Each case starts from a fresh rig and three bones with the middle one selected, so the cases
  // don't depend on their order. None of them may return true, because that result is kept for
  // Copy.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    Bones bones = bones_named({"Hips", "Hand_L", "mixamorig:RightHand"});
    bones.selected = 1;
    c.before(rig, bones);
    EXPECT_FALSE(apply_action(rig, bones, c.action));
    c.check(rig, bones);
  }
  Rig rig;
  Bones bones;
  // Copy returns true even with an empty bone list, since the snippet has a fallback name for the
  // bone.
  EXPECT_TRUE(apply_action(rig, bones, Action::of(Tag::Copy))) << "copy asks for the snippet";
}

TEST(CharacterDebugRules, BoneButtonsWithoutAMatchingBoneChangeNothing) {
  Rig rig;
  Bones empty;
  // An empty list has no index to wrap to, so the step is skipped and no re-equip is asked for.
  for (Tag t : {Tag::PrevBone, Tag::NextBone, Tag::HandBone}) {
    apply_action(rig, empty, Action::of(t));
    EXPECT_FALSE(rig.reequip_pending);
  }
  // Both hand names are near misses: the left hand, and Hand_R with something after it. The
  // selection stays at 1. The rig is shared by the whole test, so these checks for no re-equip
  // must come before the searches that succeed.
  Bones left = bones_named({"Hips", "Hand_L", "Hand_R_end"});
  left.selected = 1;
  apply_action(rig, left, Action::of(Tag::HandBone));
  EXPECT_EQ(left.selected, 1u);
  EXPECT_FALSE(rig.reequip_pending);
  Bones exact = bones_named({"Hips", "Hand_R"});
  apply_action(rig, exact, Action::of(Tag::HandBone));
  EXPECT_EQ(exact.selected, 1u) << "exactly Hand_R qualifies";
  Bones right = bones_named({"RightHand"});
  // Index 5 is outside a list of one bone. The search must not rely on the old selection, and it
  // puts the index back in range.
  right.selected = 5;
  apply_action(rig, right, Action::of(Tag::HandBone));
  EXPECT_EQ(right.selected, 0u);
}

TEST(CharacterDebugRules, HighlightsAndTheirColours) {
  // The choices mostly sit away from index 0, so a highlight that ignored the index would show up
  // in the rows that name another one.
  Rig rig;
  rig.character = 1;
  rig.base_anim = 3;
  rig.equip = 2;
  rig.mode = GizmoMode::Rot;
  rig.axis = 2;
  rig.overlay_anim = 6;
  struct Case {
    Action action;
    bool off, on;  // layer off, layer on (and paused)
  };
  // An overlay clip lights up only if it is the chosen one and the layer is on: 6 goes from false
  // to true, while 3 stays false. Copy and ScaleUp are single acts with no lasting state, so they
  // stay unlit.
  for (const Case& c : {Case{Action::with_index(Tag::Character, 1), true, true},
                        Case{Action::with_index(Tag::Character, 0), false, false},
                        Case{Action::with_index(Tag::BaseAnim, 3), true, true},
                        Case{Action::with_index(Tag::Equip, 2), true, true},
                        Case{Action::of(Tag::TogglePause), false, true},
                        Case{Action::with_small(Tag::Mode, 1), true, true},
                        Case{Action::with_small(Tag::Axis, 2), true, true},
                        Case{Action::with_small(Tag::Axis, 1), false, false},
                        Case{Action::of(Tag::ToggleLayer), false, true},
                        Case{Action::with_index(Tag::OverlayAnim, 6), false, true},
                        Case{Action::with_index(Tag::OverlayAnim, 3), false, false},
                        Case{Action::of(Tag::Copy), false, false}, Case{Action::of(Tag::ScaleUp), false, false}}) {
    // Works on a copy, so that switching on the layer and the pause doesn't leak into the next
    // row.
    Rig r = rig;
    EXPECT_EQ(action_active(r, c.action), c.off) << static_cast<int>(c.action.tag);
    r.layer_on = true;
    r.paused = true;
    EXPECT_EQ(action_active(r, c.action), c.on) << static_cast<int>(c.action.tag);
  }
  EXPECT_EQ(button_look(true, ui::Interaction::Hovered).background, ui::Color::srgba(0.78f, 0.66f, 0.47f, 1.0f));
  EXPECT_EQ(button_look(false, ui::Interaction::Pressed).background, ui::Color::srgba(0.95f, 0.88f, 0.72f, 0.97f));
  EXPECT_EQ(button_look(false, ui::Interaction::Hovered).border, ui::Color::srgba(0.72f, 0.50f, 0.16f, 1.0f));
  EXPECT_EQ(button_look(false, ui::Interaction::None).background, ui::Color::srgba(0.88f, 0.79f, 0.62f, 0.95f));
  EXPECT_EQ(button_look(false, ui::Interaction::None).border, ui::Color::srgba(0.55f, 0.40f, 0.24f, 0.85f));
}

TEST(CharacterDebugRules, LayerWeights) {
  Rig rig;
  rig.base_anim = 2;
  rig.overlay_anim = 7;
  rig.overlay_weight = 0.6f;
  // Each clip has three weights: slot 0 plays the base alone, slot 1 the base under a layer, slot
  // 2 the overlay. With the layer off, clip 2 is {1, 0, 0} and the overlay weight of 0.6 is not
  // used.
  auto w = anim_weights(rig);
  for (std::size_t i = 0; i < w.size(); ++i) {
    EXPECT_EQ(w[i][0], i == 2 ? 1.0f : 0.0f) << i;
    EXPECT_EQ(w[i][1], 0.0f);
    EXPECT_EQ(w[i][2], 0.0f);
  }
  // Switching the layer on moves the base from slot 0 to slot 1, so clip 2 becomes {0, 1, 0} and
  // clip 7 {0, 0, 0.6}. Leaving slot 0 at 1 would play the base twice.
  rig.layer_on = true;
  w = anim_weights(rig);
  for (std::size_t i = 0; i < w.size(); ++i) {
    EXPECT_EQ(w[i][0], 0.0f) << i;
    EXPECT_EQ(w[i][1], i == 2 ? 1.0f : 0.0f);
    EXPECT_EQ(w[i][2], i == 7 ? 0.6f : 0.0f);
  }
  rig.overlay_anim = 2;  // the same clip on both layers
  // The two slots are filled separately, so one clip can hold 1 and 0.6 at once; neither value
  // overwrites the other.
  w = anim_weights(rig);
  EXPECT_EQ(w[2][1], 1.0f);
  EXPECT_EQ(w[2][2], 0.6f);
}

TEST(CharacterDebugRules, Readout) {
  Rig rig;
  Bones none;
  // Without bones the name is a dash and the count reads 0/1, not 0/0. The space after \x94 also
  // ends the hex escape; a hex digit there would be read as part of it.
  EXPECT_EQ(readout_text(rig, none),
            "bone: \xE2\x80\x94 (0/1)\nmode: MOVE  axis: Y\nlayer: off\nT: 0.000 0.000 0.000\n"
            "R(deg): 0.0 0.0 0.0\nscale: 100.000");
  Bones b = bones_named({"Hips", "Hand_R"});
  // The selection counts from 0 but is shown from 1, so index 1 of two bones reads 2/2.
  b.selected = 1;
  rig.layer_on = true;
  rig.mode = GizmoMode::Scale;
  rig.axis = 0;
  rig.overlay_weight = 0.5f;
  rig.offset = {1.5f, -2.0f, 0.25f};
  rig.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1));
  EXPECT_EQ(readout_text(rig, b),
            "bone: Hand_R (2/2)\nmode: SCALE  axis: X\nlayer: ON  base(lo)=Idle  over(up)=Carry(arm) w=0.5\n"
            "T: 1.500 -2.000 0.250\nR(deg): 0.0 0.0 90.0\nscale: 100.000");
}

// The snippet pastes into the unit code: its quaternion is w first, as glm::quat takes it.
TEST(CharacterDebugRules, SnippetRoundTrip) {
  Rig rig;
  rig.offset = {-5.5714f, 3.6715f, 1.4655f};
  rig.rotation = glm::normalize(glm::quat(-0.75474f, -0.02771f, 0.02069f, -0.65512f));
  rig.scale = 87.5f;
  Bones b = bones_named({"Hand_R"});
  const std::string s = anchor_snippet(rig, b);
  const std::string lines[] = {"// equip anchor bone: Hand_R", "engine::Transform{",
                               "    .translation = glm::dvec3(-5.5714, 3.6715, 1.4655),"};
  // The added line break makes sure that nothing follows the expected text on its line.
  for (const std::string& l : lines) EXPECT_NE(s.find(l + "\n"), std::string::npos) << s;
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 6) << "seven lines, no final break";
  EXPECT_NE(s.rfind("// euler(deg): x="), std::string::npos);

  float w = 0, x = 0, y = 0, z = 0, sx = 0, sy = 0, sz = 0;
  const auto q_at = s.find("glm::quat(");
  const auto s_at = s.find("glm::vec3(");
  // In "%ff" the %f reads the number and the second f matches the suffix of the C++ literal, as in
  // 87.5f. The result 4 says that all four numbers were read.
  ASSERT_EQ(std::sscanf(s.c_str() + q_at, "glm::quat(%ff, %ff, %ff, %ff)", &w, &x, &y, &z), 4);
  ASSERT_EQ(std::sscanf(s.c_str() + s_at, "glm::vec3(%ff, %ff, %ff)", &sx, &sy, &sz), 3);
  const glm::quat back(w, x, y, z);  // as the pasted code builds it
  // q and -q are the same rotation, and w is negative here, so the dot product may be 1 or -1. Its
  // absolute value accepts both.
  EXPECT_NEAR(std::abs(glm::dot(back, rig.rotation)), 1.0f, 1e-4f);
  // Turning the three unit axes catches a swapped component order by its effect on the item,
  // whatever the sign of the quaternion.
  for (int i = 0; i < 3; ++i) {
    const glm::vec3 v(i == 0, i == 1, i == 2);
    EXPECT_NEAR(glm::length(back * v - rig.rotation * v), 0.0f, 1e-4f) << "turns the item the same way";
  }
  EXPECT_FLOAT_EQ(sx, 87.5f);
  EXPECT_FLOAT_EQ(sz, 87.5f);
  EXPECT_NE(anchor_snippet(Rig{}, Bones{}).find("// equip anchor bone: Hand_R\n"), std::string::npos)
      << "no bone: the hand's name";
}

TEST(CharacterDebugRules, PlacementStaysBoundedAndFinite) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Rig rig;
  // e^90 is beyond the range of float, which ends near e^88.7, so the value that arrives is
  // infinity. It must still end at the upper limit.
  set_scale(rig, std::exp(0.1f * 900.0f));  // a pixel wheel's worth
  EXPECT_EQ(rig.scale, kMaxScale);
  set_scale(rig, 0.0f);
  EXPECT_EQ(rig.scale, kMinScale);
  // Comparisons with NaN are false, so a plain clamp would let it through. The scale is at
  // kMinScale from the step before, and that is the value to keep.
  set_scale(rig, nan);
  EXPECT_EQ(rig.scale, kMinScale) << "NaN keeps the old value";
  Bones bones;
  for (int i = 0; i < 500; ++i) apply_action(rig, bones, Action::of(Tag::ScaleUp));
  EXPECT_EQ(rig.scale, kMaxScale);
  for (int i = 0; i < 500; ++i) apply_action(rig, bones, Action::of(Tag::ScaleDown));
  EXPECT_EQ(rig.scale, kMinScale);

  // Each component is limited by itself: infinity and -1e9 stop at the bounds, and the NaN in z
  // spoils neither x nor y.
  move_offset(rig, {inf, -1e9f, nan});
  EXPECT_EQ(rig.offset, glm::vec3(kMaxOffset, -kMaxOffset, 0.0f));
  rig.axis = 2;
  // 0.2617994 rad is 15 degrees. Over 10000 products the rounding errors would add up, and a
  // quaternion that is no longer of length 1 would distort what it turns.
  for (int i = 0; i < 10000; ++i) turn(rig, 0.2617994f);
  EXPECT_NEAR(glm::length(rig.rotation), 1.0f, 1e-5f) << "renormalised after each turn";
  const glm::quat before = rig.rotation;
  turn(rig, nan);
  EXPECT_EQ(rig.rotation, before);
}

}  // namespace
}  // namespace quarn::plugins::character_debug
