/*
 * Checks that converting between quaternions and x, y, z angles in degrees yields finite numbers
 * even for zero, NaN or non-unit input, and round-trips ordinary angles.
 */
#include "quarn/core/euler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quarn::core {
namespace {

TEST(Euler, BadQuaternionsGiveFiniteAngles) {
  // For {0, 0.8, 0, 0.8} the sine of the y angle is 2 * 0.8 * 0.8 = 1.28 before normalising,
  // beyond the range of asin.
  const Quat cases[] = {{0, 0, 0, 0}, {0, 0.8f, 0, 0.8f}, {0.7071068f, 0.0f, 0.7071068f, 0.0f},
                        {0, 0, 0, std::numeric_limits<float>::quiet_NaN()}, {0, 5, 0, 5}};
  for (const Quat& q : cases) {
    const glm::vec3 a = euler_xyz_degrees(q);
    EXPECT_TRUE(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z)) << q[0] << " " << q[1];
    const Quat back = quat_from_euler_xyz_degrees(a);
    for (float c : back) EXPECT_TRUE(std::isfinite(c));
  }
  EXPECT_NEAR(euler_xyz_degrees({0, 0.8f, 0, 0.8f}).y, 90.0f, 1e-3);  // non-unit, normalised
  const glm::vec3 round = euler_xyz_degrees(quat_from_euler_xyz_degrees({10, 20, 30}));
  EXPECT_NEAR(round.x, 10, 1e-3);
  EXPECT_NEAR(round.y, 20, 1e-3);
  EXPECT_NEAR(round.z, 30, 1e-3);
}

}  // namespace
}  // namespace quarn::core
