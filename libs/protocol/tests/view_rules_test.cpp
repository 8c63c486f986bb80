/*
 * Checks the precomputed view constants against the distances they stand for, and the short list
 * of weather marks.
 */
#include "quarn/protocol/view_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quarn::protocol {
namespace {

TEST(ViewRules, CosinesMatchTheirDistances) {
  EXPECT_NEAR(std::cos(2850.0 / PLANET_RADIUS), kUnitViewCos, 1e-15);
  EXPECT_NEAR(std::cos(2600.0 / PLANET_RADIUS), kTreeViewCos, 1e-15);
  EXPECT_NEAR(std::cos(1400.0 / PLANET_RADIUS), kZoneChatCos, 1e-15);
  // This one is an angle in radians, not a cosine.
  EXPECT_NEAR(140.0 / PLANET_RADIUS, kForeignSettlementMargin, 1e-15);
}

TEST(WeatherMarks, KeepTheLatestFourAndClearWithoutRain) {
  std::vector<WeatherMark> marks;
  // A rain of 0 is still a value, so it does not clear. Five commands leave rains 1 to 4, newest
  // last, and the position is scaled to unit length.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(apply_weather_command(marks, {0, 2, 0}, static_cast<float>(i)));
  ASSERT_EQ(marks.size(), 4u);
  EXPECT_EQ(marks.front().rain, 1.0f);
  EXPECT_EQ(marks.back().rain, 4.0f);
  EXPECT_EQ(marks.back().y, 1.0f);
  EXPECT_TRUE(apply_weather_command(marks, {0, 2, 0}, std::nullopt));
  EXPECT_TRUE(marks.empty());
}

}  // namespace
}  // namespace quarn::protocol
