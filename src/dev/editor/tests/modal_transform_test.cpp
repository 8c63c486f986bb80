/*
 * Checks the modal move, rotate and scale maths without a window. Each test fills a ModalState by
 * hand and, except for the axis toggle, passes it with the fixed projection of flat_view and a
 * cursor position, so the expected values can be worked out from pixels.
 */
#include "dev/editor/modal_transform.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace quarn::plugins::editor {
namespace {

TEST(EditorModal, AxisKeysToggle) {
  ModalState m;
  toggle_axis(m, Axis::X);
  EXPECT_TRUE(m.axis_locked);
  toggle_axis(m, Axis::X);
  EXPECT_FALSE(m.axis_locked);
  toggle_axis(m, Axis::X);
  toggle_axis(m, Axis::Y);
  // Y pressed while X is locked moves the lock to Y instead of releasing it.
  EXPECT_TRUE(m.axis_locked);
  EXPECT_EQ(m.axis, Axis::Y);
}

ModalView flat_view() {
  ModalView v;
  v.camera = {0, 0, 10};
  // A plain projection: world x, -y to the screen, 10 px a unit, centred at (100, 100).
  v.project = [](const glm::dvec3& p) -> std::optional<glm::vec2> {
    // The camera stands at z = 10, so a point level with it or behind it has no image.
    if (p.z >= 10.0) return std::nullopt;
    return glm::vec2(100.0 + p.x * 10.0, 100.0 - p.y * 10.0);
  };
  return v;
}

TEST(EditorModal, ScaleLimits) {
  ModalState s;
  s.kind = ModalKind::Scale;
  s.start_cursor = {101, 100};  // 1 px from the pivot: counts as 4
  s.start_scale = {2, 2, 2};
  const ModalView v = flat_view();
  // The cursor is 8 px from the pivot's image at (100, 100), so 8 / 4 * 2 = 4.
  EXPECT_NEAR(modal_scale(s, v, {108, 100}).x, 4.0f, 1e-5);
  EXPECT_NEAR(modal_scale(s, v, {100, 100}).x, 0.02f, 1e-6);  // 1 % of the start
  s.axis_locked = true;
  s.axis = Axis::Y;
  s.start_scale = {2, 0.01f, 2};
  const core::Vec3f locked = modal_scale(s, v, {100, 100});
  // 1 % of 0.01 would be 0.0001, so the absolute floor of 0.001 applies; the unlocked axes keep
  // their start value.
  EXPECT_FLOAT_EQ(locked.y, 0.001f);
  EXPECT_FLOAT_EQ(locked.x, 2.0f);
}

TEST(EditorModal, LockedMoveAlongAnAxisPointingAtTheCamera) {
  ModalState s;
  s.axis_locked = true;
  s.axis = Axis::Z;  // projects onto a point
  s.start_translation = {1, 2, 3};
  s.start_cursor = {100, 100};
  const ModalView v = flat_view();
  // An axis seen end-on has no direction on screen, so pointer travel can't be turned into a
  // distance.
  EXPECT_FALSE(modal_move(s, v, {150, 150}));
  s.axis = Axis::X;
  const auto moved = modal_move(s, v, {110, 137});
  ASSERT_TRUE(moved);
  EXPECT_NEAR(moved->x, 2.0f, 1e-4);  // 10 px along the axis's image = 1 unit
  EXPECT_FLOAT_EQ(moved->y, 2.0f);
}

TEST(EditorModal, RotateBehindTheCameraUsesPointerTravel) {
  ModalState s;
  s.kind = ModalKind::Rotate;
  s.axis_locked = true;
  s.axis = Axis::Y;
  s.pivot = {0, 0, 20};  // behind
  const core::Quat q = modal_rotate(s, flat_view(), {100, 0});
  EXPECT_NEAR(2.0 * std::acos(q[3]), 1.0, 1e-5);  // 100 px * 0.01
}

}  // namespace
}  // namespace quarn::plugins::editor
