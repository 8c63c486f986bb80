/*
 * Pins the orbit camera, the heading frame and the sun direction to worked numbers. The default
 * camera looks down on (0, 0, 1) with +Y as north, which lets the expected vectors be read as
 * plain sines and cosines of pitch and heading.
 */
#include "quarn/core/camera_pose.hpp"

#include <gtest/gtest.h>

namespace quarn::core {
namespace {

template <typename V>
void expect_vec(const V& v, double x, double y, double z, double eps = 2e-6) {
  EXPECT_NEAR(v.x, x, eps);
  EXPECT_NEAR(v.y, y, eps);
  EXPECT_NEAR(v.z, z, eps);
}

TEST(OrbitCamPose, PitchFollowsDistanceAndTilt) {
  OrbitCam cam;
  cam.distance = 20000;
  CameraPose p = orbit_cam_pose(cam);
  expect_vec(p.target, 0, 0, 1);
  expect_vec(p.back, 0, 0, 1);
  expect_vec(p.forward, 0, 0, -1);
  expect_vec(p.up, 0, 1, 0);
  for (double d : {100.0, 150.0}) {
    cam.distance = d;
    p = orbit_cam_pose(cam);
    // At 55° of pitch, back is (0, -sin 55°, cos 55°).
    expect_vec(p.back, 0, -0.819152, 0.573576);
    expect_vec(p.up, 0, 0.573576, 0.819152);
  }
  cam.distance = 1000;
  cam.heading = 0.5;
  p = orbit_cam_pose(cam);
  // The 55° fades linearly in the logarithm of distance from 150 to 6000. 1000 is 51.4% of the
  // way, which leaves 26.7°.
  expect_vec(p.back, -0.215524, -0.394514, 0.893257);
  expect_vec(p.up, 0.42825, 0.783907, 0.449546);
  // Tilt is clamped to 78 degrees and to 0.
  cam.heading = 0;
  cam.distance = 100;
  cam.tilt = 1.0;
  p = orbit_cam_pose(cam);
  // With heading 0, up.z is the sine of the pitch. 55° plus 1 radian would be 112°, so the clamp
  // gives 78°.
  EXPECT_NEAR(std::asin(p.up.z), 1.361356816555577, 1e-9);
  cam.tilt = -2.0;
  expect_vec(orbit_cam_pose(cam).back, 0, 0, 1);

  // From 6000 on, the player's tilt alone; at 150 and nearer, 55° more; always within 0–78°.
  struct Case {
    double distance, tilt, pitch;
  };
  // 948.68 is the geometric mean of 150 and 6000, so exactly half of the 55° remains.
  for (const Case& c : {Case{6000, 0.3, 0.3}, Case{20000, 2.0, 1.361356816555577}, Case{7000, -0.5, 0.0},
                        Case{150, 0.0, 0.9599310885968813}, Case{18, 0.2, 1.1599310885968813},
                        Case{150, 1.0, 1.361356816555577}, Case{948.6832980505138, 0.0, 0.47996554429844063}}) {
    EXPECT_NEAR(orbit_pitch(c.distance, c.tilt), c.pitch, 1e-12) << c.distance << " " << c.tilt;
  }
}

TEST(HeadingFrame, ForwardAndLeft) {
  HeadingFrame f = heading_frame(0, 0, 0);
  expect_vec(f.forward, 0, 1, 0);
  expect_vec(f.left, -1, 0, 0);
  f = heading_frame(0, 0, 0.5);
  expect_vec(f.forward, 0.479426, 0.877583, 0);
  expect_vec(f.left, -0.877583, 0.479426, 0);
}

TEST(Sun, DirectionOverDayAndYear) {
  expect_vec(sun_direction(16812000.0), -0.465265, 0.366213, 0.805863);
  expect_vec(sun_direction(0.0), 0, -0.393162, -0.919469);
  // 31104000 s is 360 days of 86400 s; times before zero must wrap into the same year.
  const Vec3f a = sun_direction(-5000.0), b = sun_direction(31104000.0 - 5000.0);
  expect_vec(a, b.x, b.y, b.z, 1e-6);
  EXPECT_EQ(sun_elevation_at(16812000.0, Vec3f(0.0f)), 0.0f);
  const Vec3f s = sun_direction(16812000.0);
  // The tolerance is wide because arcsine is very steep near 1, where float rounding grows.
  EXPECT_NEAR(sun_elevation_at(16812000.0, s * 5.0f), 1.5707963f, 1e-3);
}

}  // namespace
}  // namespace quarn::core
