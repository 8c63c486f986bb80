/*
 * Exercises the focus search and the growing pad radius as plain functions, without an app.
 * Candidates are bare centres with y growing downwards, and the radius steps read an InputState
 * whose presses and releases are set by hand.
 */
#include "input/pad_nav.hpp"

#include "gameplay/units/pad_crosshair.hpp"

#include <gtest/gtest.h>

namespace quarn::input {
namespace {

// Numbers the entities from 1 in the order given, then sorts, so an index into the result follows
// reading order, not the argument list. Cases with several targets therefore compare centres.
std::vector<FocusCandidate> cands(std::initializer_list<glm::vec2> centres) {
  std::vector<FocusCandidate> out;
  std::uint32_t i = 1;
  for (glm::vec2 c : centres) out.push_back({engine::Entity{i++, 0}, c});
  sort_reading_order(out);
  return out;
}

TEST(PadFocusMoves, NearestInsideTheCone) {
  const glm::vec2 down{0.0f, 1.0f};
  auto stack = cands({{100, 100}, {100, 200}, {100, 300}});
  EXPECT_EQ(next_focus(stack, 0, down), 1u);
  EXPECT_EQ(next_focus(stack, 2, down), std::nullopt);  // no wrap-around
  // Straight below at 100 (score 100) beats 60 below and 30 aside (135).
  auto two = cands({{0, 0}, {0, 100}, {30, 60}});
  EXPECT_EQ(two[next_focus(two, 0, down).value()].centre, glm::vec2(0, 100));
  // 10 below and 20 aside lies outside the cone.
  auto aside = cands({{0, 0}, {20, 10}});
  EXPECT_EQ(next_focus(aside, 0, down), std::nullopt);
  // Equal scores: the earlier in reading order.
  auto tie = cands({{0, 0}, {-10, 50}, {10, 50}});
  EXPECT_EQ(tie[next_focus(tie, 0, down).value()].centre, glm::vec2(-10, 50));
}

TEST(PadRadiusHold, GrowsWithTheStickUpToItsCap) {
  InputState in;
  in.scheme = InputScheme::Gamepad;
  PadRadius r;
  in.just_pressed = {InputAction::Select};
  in.active = {InputAction::Select};
  in.pan = {0.0f, 1.0f};
  EXPECT_FALSE(step_radius(r, in, 0.1f, glm::vec2(1280, 720)));
  EXPECT_NEAR(r.radius, 42.0f, 1e-4f);
  EXPECT_TRUE(r.active);
  // No sampler runs here to end the press edge, so it is cleared by hand; the five seconds that
  // follow are a plain hold.
  in.just_pressed.clear();
  for (int i = 0; i < 50; ++i) step_radius(r, in, 0.1f, glm::vec2(1280, 720));
  EXPECT_FLOAT_EQ(r.radius, 324.0f);
  in.active.clear();
  in.just_released = {InputAction::Select};
  // The release hands back the final radius and ends the hold.
  EXPECT_EQ(step_radius(r, in, 0.1f, glm::vec2(1280, 720)), 324.0f);
  EXPECT_FALSE(r.held);
  // Without the stick the hold never counts.
  in.just_released.clear();
  in.just_pressed = in.active = {InputAction::Select};
  in.pan = {0.0f, 0.0f};
  step_radius(r, in, 0.5f, std::nullopt);
  EXPECT_FALSE(r.active);
  // Select is still active, yet outside the gamepad scheme no hold may remain.
  in.scheme = InputScheme::KeyboardMouse;
  step_radius(r, in, 0.1f, std::nullopt);
  EXPECT_FALSE(r.held);
}

}  // namespace
}  // namespace quarn::input
