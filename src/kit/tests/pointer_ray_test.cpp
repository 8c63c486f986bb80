#include "kit/pointer_ray.hpp"

#include <gtest/gtest.h>

namespace quarn::plugins::hud {
namespace {

TEST(PointerRay, SegmentTestCases) {
  const glm::vec3 o(0.0f), x(1, 0, 0);
  // Passing 1 unit from a vertical segment 50 units ahead: s = 50 / 100000.
  SegmentHit h = ray_near_segment(o, x, {50, -1, 1}, {50, 1, 1}, 1.0f);
  EXPECT_TRUE(h.hit);  // inclusive at exactly r
  EXPECT_NEAR(h.s, 50.0f / kRayTestLength, 1e-7f);
  EXPECT_FALSE(ray_near_segment(o, x, {50, -1, 1.01f}, {50, 1, 1.01f}, 1.0f).hit);
  // Behind the origin: tested against the origin itself.
  h = ray_near_segment(o, x, {-5, -1, 0}, {-5, 1, 0}, 5.0f);
  EXPECT_TRUE(h.hit);
  EXPECT_EQ(h.s, 0.0f);
  // A zero direction never hits; a zero-length segment is a point.
  EXPECT_FALSE(ray_near_segment(o, glm::vec3(0.0f), {0, 0, 0}, {0, 1, 0}, 10.0f).hit);
  h = ray_near_segment(o, x, {20, 0.5f, 0}, {20, 0.5f, 0}, 0.5f);
  EXPECT_TRUE(h.hit);
  EXPECT_NEAR(h.s, 20.0f / kRayTestLength, 1e-7f);
  // Parallel: the segment's point nearest the origin, or its nearer end projected back.
  h = ray_near_segment(o, x, {10, 1, 0}, {30, 1, 0}, 1.0f);
  EXPECT_TRUE(h.hit);
  EXPECT_NEAR(h.s, 10.0f / kRayTestLength, 1e-7f);
}

TEST(PointerRay, ARayAlongZPassesASegmentOneUnitAside) {
  const SegmentHit h = ray_near_segment({0, 0, 0}, {0, 0, 1}, {1, 0, 10}, {1, 0, 20}, 1.0f);
  EXPECT_TRUE(h.hit);
  EXPECT_NEAR(h.s, 1e-4f, 1e-9f);
  EXPECT_FALSE(ray_near_segment({0, 0, 0}, {0, 0, 0}, {1, 0, 10}, {1, 0, 20}, 1.0f).hit);
}

TEST(PointerRay, NoPointerNoRay) {
  engine::App app;
  engine::World& w = app.world();
  input::InputState in;
  std::optional<core::CameraRay> got = core::CameraRay{};
  app.add_systems(engine::Update, [&](CameraQuery cams, WindowQuery wins) { got = cursor_ray(in, cams, wins); });
  app.update();
  EXPECT_FALSE(got);
  in.pointer_valid = true;
  app.update();
  EXPECT_FALSE(got);  // no camera, no window
  (void)w;
}

TEST(PointerRay, CameraRayThroughTheCentreLooksForward) {
  engine::render::Camera3d cam;
  engine::GlobalTransform at = engine::GlobalTransform::from(engine::Transform::from_xyz(100.0, 0.0, 0.0));
  const auto ray = camera_pointer_ray(cam, at, {800, 600}, {400, 300});
  ASSERT_TRUE(ray);
  EXPECT_NEAR(ray->direction.z, -1.0f, 1e-5f);
  EXPECT_NEAR(ray->origin.x, 100.0f, 0.5f);
  EXPECT_FALSE(camera_pointer_ray(cam, at, {0, 0}, {0, 0}));
}

}  // namespace
}  // namespace quarn::plugins::hud
