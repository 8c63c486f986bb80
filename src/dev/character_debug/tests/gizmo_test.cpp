/*
 * Checks the placement gizmo: key shortcuts and the wheel, picking an axis handle on screen, and
 * turning pointer drags into moves, scales and turns. The key and drag tests send input into one
 * Rig and read it back, while picking depends only on the pointer and the handles. Steps within a
 * test build on each other, so a value expected late depends on the calls before it.
 */
#include "dev/character_debug/gizmo.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "dev/character_debug/rig_rules.hpp"

namespace quarn::plugins::character_debug {
namespace {

using engine::KeyCode;

// The clear() between the two groups leaves the held keys down without a fresh press, so only the
// second group counts as pressed in this frame.
engine::ButtonInput<KeyCode> keys(std::initializer_list<KeyCode> held, std::initializer_list<KeyCode> pressed) {
  engine::ButtonInput<KeyCode> k;
  for (KeyCode c : held) k.press(c);
  k.clear();
  for (KeyCode c : pressed) k.press(c);
  return k;
}

TEST(CharacterDebugGizmo, Shortcuts) {
  Rig rig;
  rig.axis = 0;
  // A bracket moves by 0.5 along the chosen axis, or by 5 with Shift: 0 + 5 = 5, then 5 - 0.5 =
  // 4.5.
  apply_gizmo_keys(rig, keys({KeyCode::ShiftLeft}, {KeyCode::BracketRight}), {});
  EXPECT_EQ(rig.offset, glm::vec3(5.0f, 0, 0));
  apply_gizmo_keys(rig, keys({}, {KeyCode::BracketLeft}), {});
  EXPECT_EQ(rig.offset, glm::vec3(4.5f, 0, 0));
  apply_gizmo_keys(rig, keys({}, {KeyCode::Semicolon}), {});
  EXPECT_NEAR(rotation_degrees(rig.rotation).x, -2.0f, 1e-3f);
  // A turn is 2 degrees, or 15 with Shift: -2 + 15 = 13.
  apply_gizmo_keys(rig, keys({KeyCode::ShiftRight}, {KeyCode::Quote}), {});
  EXPECT_NEAR(rotation_degrees(rig.rotation).x, 13.0f, 1e-3f);
  rig.mode = GizmoMode::Scale;
  apply_gizmo_keys(rig, keys({}, {KeyCode::Tab}), {});
  EXPECT_EQ(rig.mode, GizmoMode::Move) << "Scale goes back to Move";
  apply_gizmo_keys(rig, keys({}, {KeyCode::Tab}), {});
  EXPECT_EQ(rig.mode, GizmoMode::Rot);
  apply_gizmo_keys(rig, keys({}, {KeyCode::KeyZ, KeyCode::Space}), {});
  EXPECT_EQ(rig.axis, 2);
  EXPECT_TRUE(rig.paused);
  apply_gizmo_keys(rig, keys({}, {KeyCode::Equal}), {});
  EXPECT_FLOAT_EQ(rig.scale, 105.0f);
  EXPECT_TRUE(apply_gizmo_keys(rig, keys({}, {KeyCode::KeyC, KeyCode::Enter}), {})) << "copy, once";
  EXPECT_FALSE(apply_gizmo_keys(rig, keys({}, {KeyCode::KeyX}), {}));
  apply_gizmo_keys(rig, keys({}, {KeyCode::Backspace}), {});
  EXPECT_EQ(rig.offset, glm::vec3(0.0f));
  EXPECT_EQ(rig.scale, 100.0f);
  EXPECT_EQ(rig.rotation, glm::quat(1, 0, 0, 0));

  // The wheel scales only with Shift held, both axes counting; pixel deltas stay bounded.
  apply_gizmo_keys(rig, keys({}, {}), {0.0f, 3.0f});
  EXPECT_EQ(rig.scale, 100.0f);
  // The two wheel axes are added, at 0.1 per unit in the exponent: (1 + 1) * 0.1 gives 100 *
  // e^0.2, about 122.1.
  apply_gizmo_keys(rig, keys({KeyCode::ShiftLeft}, {}), {1.0f, 1.0f});
  EXPECT_NEAR(rig.scale, 100.0f * std::exp(0.2f), 1e-3f);
  apply_gizmo_keys(rig, keys({KeyCode::ShiftLeft}, {}), {0.0f, 900.0f});
  EXPECT_EQ(rig.scale, kMaxScale);
  for (int i = 0; i < 400; ++i) apply_gizmo_keys(rig, keys({}, {KeyCode::Minus}), {});
  EXPECT_EQ(rig.scale, kMinScale);
}

TEST(CharacterDebugGizmo, AxisPickWithinFortyPixelsTiesToTheEarlier) {
  const std::array<ScreenSegment, 3> handles = {
      std::pair(glm::vec2(100, 100), glm::vec2(150, 100)),  // X to the right
      std::pair(glm::vec2(100, 100), glm::vec2(100, 50)),   // Y up
      std::pair(glm::vec2(100, 100), glm::vec2(60, 130)),   // Z down-left
  };
  struct Case {
    glm::vec2 pointer;
    std::optional<std::uint8_t> axis;
  };
  // (100, 100) lies on all three handles and (110, 90) is 10 px from both X and Y, so X wins.
  // Beyond the tip of Y at (100, 50), the pointer at (100, 20) is 30 px away and still picks it;
  // at (100, 9) it is 41 px away and picks nothing.
  for (const Case& c : {Case{{140, 105}, 0}, Case{{103, 60}, 1}, Case{{70, 125}, 2}, Case{{100, 100}, 0},
                        Case{{110, 90}, 0}, Case{{100, 20}, 1}, Case{{100, 9}, std::nullopt},
                        Case{{400, 400}, std::nullopt}}) {
    EXPECT_EQ(pick_axis(c.pointer, handles), c.axis) << c.pointer.x << "," << c.pointer.y;
  }
  // Behind the camera a handle is never picked; a point-sized one still is.
  const std::array<ScreenSegment, 3> partial = {std::nullopt, std::pair(glm::vec2(0, 0), glm::vec2(0, 0)),
                                                std::nullopt};
  EXPECT_EQ(pick_axis({30, 0}, partial), std::optional<std::uint8_t>(1));
  EXPECT_EQ(pick_axis({30, 0}, {std::nullopt, std::nullopt, std::nullopt}), std::nullopt);
}

TEST(CharacterDebugGizmo, DragsFollowThePointerAndStayBounded) {
  // The segment 0 → 50 px stands for 0.2 world units; the bone is 0.005 per local unit.
  const auto d = move_drag_distance({10, 0}, {0, 0}, {50, 0}, 0.2f, 0.005f);
  ASSERT_TRUE(d);
  // 10 of 50 px is a fifth of 0.2 world units, so 0.04, and 0.04 / 0.005 makes 8 local units.
  EXPECT_NEAR(*d, 0.04f / 0.005f, 1e-4f);
  EXPECT_FALSE(move_drag_distance({10, 0}, {0, 0}, {0.005f, 0}, 0.2f, 1.0f)) << "axis at the camera";
  EXPECT_TRUE(move_drag_distance({10, 0}, {0, 0}, {50, 0}, 0.2f, 0.0f)) << "a zero-scale bone moves by a bounded step";

  Rig rig;
  rig.axis = 0;
  move_offset(rig, glm::vec3(*move_drag_distance({1e6f, 0}, {0, 0}, {50, 0}, 0.2f, 0.0f), 0, 0));
  EXPECT_EQ(rig.offset.x, kMaxOffset);
  // 100 px give a factor of e^1, so a pixel adds 0.01 to the exponent. Screen y grows downwards,
  // hence the minus for a drag up.
  scale_drag(rig, -100.0f);
  EXPECT_NEAR(rig.scale, 100.0f * std::exp(1.0f), 1e-2f) << "dragging up enlarges";
  scale_drag(rig, -1e6f);
  EXPECT_EQ(rig.scale, kMaxScale);
  scale_drag(rig, 1e6f);
  EXPECT_EQ(rig.scale, kMinScale);
  rotate_drag(rig, 100.0f);
  // A pixel turns by 0.008 radians: 100 px make 0.8 rad, about 45.8 degrees, around X because the
  // axis is still 0.
  EXPECT_NEAR(rotation_degrees(rig.rotation).x, 100.0f * 0.008f * 57.29578f, 1e-2f);
}

}  // namespace
}  // namespace quarn::plugins::character_debug
