/*
 * Pins the edge cases of narrowing floating-point values to integers and of clamping them:
 * fractions are cut towards zero, values beyond the range land on the nearer limit, and NaN gives
 * 0 or the lower bound.
 */
#include "quarn/core/saturate.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quarn::core {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SaturatingCast, NaNIsZeroAndOutOfRangeSaturates) {
  struct Case { double in; std::int32_t out; };
  const Case cases[] = {{kNaN, 0}, {kInf, INT32_MAX}, {-kInf, INT32_MIN}, {1e30, INT32_MAX},
                        {-1e30, INT32_MIN}, {2147483647.9, INT32_MAX}, {-2147483648.5, INT32_MIN},
                        {-1.9, -1}, {1.9, 1}, {0.0, 0}};
  for (const auto& c : cases) EXPECT_EQ((saturating_cast<std::int32_t>(c.in)), c.out) << c.in;
}

TEST(SaturatingCast, UnsignedAndWideTypes) {
  EXPECT_EQ(saturating_cast<std::uint8_t>(-1.0), 0);
  EXPECT_EQ(saturating_cast<std::uint8_t>(255.5f), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(256.0), 255);
  // 2^63 is about 9.22e18 and 2^64 about 1.845e19, so these inputs lie just past the 64-bit
  // limits.
  EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), INT64_MAX);
  EXPECT_EQ(saturating_cast<std::int64_t>(-9.3e18), INT64_MIN);
  EXPECT_EQ(saturating_cast<std::uint64_t>(1.9e19), UINT64_MAX);
  EXPECT_EQ(saturating_cast<std::uint64_t>(std::numeric_limits<float>::quiet_NaN()), 0u);
  // This is -(2^52 + 1), which a double holds exactly but a float does not, so a detour through
  // float would change the result.
  EXPECT_EQ(saturating_cast<std::int64_t>(-4503599627370497.0), -4503599627370497LL);
}

TEST(ClampFinite, NaNNeverPasses) {
  EXPECT_EQ(clamp_finite(kNaN, 0.0, 1.0), 0.0);
  EXPECT_EQ(clamp_finite(kInf, 0.0, 1.0), 1.0);
  EXPECT_EQ(clamp_finite(-kInf, 0.0, 1.0), 0.0);
  EXPECT_EQ(clamp_finite(0.5, 0.0, 1.0), 0.5);
}

}  // namespace
}  // namespace quarn::core
