#include "input/pad_nav.hpp"

#include <gtest/gtest.h>

namespace quarn::input {
namespace {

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

}  // namespace
}  // namespace quarn::input
