/*
 * Checks frame_icon against worked numbers for a unit cube, against a second projection of the
 * corners for off-centre boxes, and on boxes of no size or with non-finite corners.
 */
#include "dev/icon_render/icon_framing.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quarn::plugins::icon_render {
namespace {

TEST(IconFraming, UnitCubeFromTheThreeQuarterView) {
  // The diagonal is √3 = 1.7321, so the camera stands 3.4641 along u. With u.x = 1 / √2.81 =
  // 0.5965 that gives x = 2.0665, and with u.y = 0.5369 it gives y = 1.8599.
  const auto f = frame_icon({glm::dvec3(-0.5), glm::dvec3(0.5)});
  ASSERT_TRUE(f);
  // The vertical side is the larger: 0.5 × (0.8437 + 2 × 0.3796) = 0.8015, against 0.7071 across.
  EXPECT_NEAR(f->extent, 0.8015, 1e-4);
  EXPECT_NEAR(f->height, 1.7953, 1e-4);
  EXPECT_NEAR(f->position.x, 2.0665, 1e-4);
  EXPECT_NEAR(f->position.y, 1.8599, 1e-4);
  EXPECT_NEAR(f->position.z, 2.0665, 1e-4);
  EXPECT_NEAR(f->far, 17.32, 1e-2);
  // It looks along -u with +Y up.
  const glm::dvec3 forward = glm::dquat(f->rotation) * glm::dvec3(0, 0, -1);
  EXPECT_NEAR(glm::dot(forward, -kIconViewDir), 1.0, 1e-6);
  EXPECT_GT((glm::dquat(f->rotation) * glm::dvec3(0, 1, 0)).y, 0.0);
}

TEST(IconFraming, TallAndWideModelsFillTheirLargerScreenSide) {
  // Off-centre boxes: the frame follows the centre and keeps the 12 % margin.
  for (const auto& box : {engine::render::WorldAabb{{9, 0, -1}, {11, 20, 1}},
                          engine::render::WorldAabb{{-30, -1, -30}, {30, 1, 30}}}) {
    const auto f = frame_icon(box);
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->height, 2.0 * f->extent * 1.12, 1e-3);
    const glm::dquat inverse = glm::inverse(glm::dquat(f->rotation));
    double largest = 0.0;
    for (int i = 0; i < 8; ++i) {
      const glm::dvec3 corner((i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                              (i & 4) ? box.max.z : box.min.z);
      const glm::dvec3 v = inverse * (corner - f->position);
      // Measured again from the corners, so extent must be the largest offset itself and not just
      // a bound on it.
      largest = std::max({largest, std::abs(v.x), std::abs(v.y)});
      EXPECT_LT(-v.z, f->far) << "inside the far plane";
    }
    EXPECT_NEAR(largest, f->extent, 1e-9);
  }
}

TEST(IconFraming, DegenerateBoxesStillGiveAProjection) {
  // The diagonal is 0, so 0.001 is used and the camera stands 0.002 away; the corners fall on the
  // view axis and extent takes its floor.
  const auto point = frame_icon({glm::dvec3(2.0), glm::dvec3(2.0)});
  ASSERT_TRUE(point);
  EXPECT_DOUBLE_EQ(point->extent, 1e-3);
  EXPECT_GT(point->height, 0.0f);
  EXPECT_GT(point->far, 0.0f);
  EXPECT_TRUE(std::isfinite(point->position.x));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(frame_icon({glm::dvec3(0.0), glm::dvec3(nan, 1, 1)}));
  EXPECT_FALSE(frame_icon({glm::dvec3(-std::numeric_limits<double>::infinity()), glm::dvec3(1.0)}));
}

}  // namespace
}  // namespace quarn::plugins::icon_render
