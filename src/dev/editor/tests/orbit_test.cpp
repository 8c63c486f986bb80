/*
 * Pins the orbit camera's start pose, drag speed, pitch stop and zoom range by calling the
 * controls on a fresh EditCam.
 */
#include "dev/editor/orbit.hpp"

#include <gtest/gtest.h>

namespace quarn::plugins::editor {
namespace {

TEST(EditorOrbit, StartPoseAndControls) {
  EditCam cam;
  const engine::Transform pose = camera_pose(cam);
  EXPECT_NEAR(pose.translation.x, 5.22, 0.01);
  EXPECT_NEAR(pose.translation.y, 4.71, 0.01);
  EXPECT_NEAR(pose.translation.z, 6.20, 0.01);
  // -Z looks at the focus.
  const glm::dvec3 forward = glm::dvec3(pose.rotation * glm::vec3(0, 0, -1));
  EXPECT_NEAR(glm::dot(forward, glm::normalize(glm::dvec3(cam.focus) - pose.translation)), 1.0, 1e-5);

  orbit(cam, 100.0f, 0.0f);
  // 100 px of drag lowers yaw by 0.8, which is 0.008 a pixel.
  EXPECT_NEAR(cam.yaw, 0.7f - 0.8f, 1e-6);
  orbit(cam, 0.0f, 10000.0f);
  EXPECT_FLOAT_EQ(cam.pitch, 1.4f);

  EditCam z;
  for (int i = 0; i < 10; ++i) zoom(z, 1.0f);
  EXPECT_NEAR(z.distance, 3.31f, 0.01f);
  // Far more steps than needed, so the distance rests on the near stop, then below on the far one.
  for (int i = 0; i < 100; ++i) zoom(z, 1.0f);
  EXPECT_FLOAT_EQ(z.distance, 0.5f);
  for (int i = 0; i < 200; ++i) zoom(z, -1.0f);
  EXPECT_FLOAT_EQ(z.distance, 60.0f);
}

}  // namespace
}  // namespace quarn::plugins::editor
