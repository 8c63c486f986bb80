/*
 * Runs orbit_step, OrbitCam::start_view and sea_level_hit directly on plain values, without an app
 * or a window. A test builds a camera from text, fills the controls and context of one frame,
 * steps, and reads the camera, which orbit_step changes in place. State kept between frames is
 * tested by stepping the same camera again, and a frame that must change nothing by comparing with
 * a copy or a freshly built camera. Terrain and pointer hits are lambdas in the context.
 */
#include "world/camera/orbit_step.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "quarn/core/cube.hpp"

namespace quarn::plugins::camera {
namespace {

// Goes through the start view's text form, so angles are given in degrees and stored in radians. A
// text that start_view rejects would quietly give the default pose, so keep the distance positive
// and finite.
OrbitCam at(double lat_deg, double lon_deg, double distance) {
  return OrbitCam::start_view(fmt::format("{},{},{}", lat_deg, lon_deg, distance));
}

OrbitContext frame(double dt = 0.016) {
  OrbitContext c;
  c.dt = dt;
  return c;
}

TEST(OrbitCam, StartView) {
  struct Case {
    std::optional<std::string_view> text;
    double lat, lon, distance;
  };
  // One degree in radians. The default pose in the table is 42.5 and 11.8 degrees at distance
  // 20000.
  const double d = 0.017453292519943295;
  for (const Case& c : {
           Case{std::nullopt, 0.7417649320975901, 0.2059488517353309, 20000},
           Case{" 10 , 20 , 300 ", 10 * d, 20 * d, 300},
           Case{"10,x,20,300", 10 * d, 20 * d, 300},  // a piece that is no number is dropped
           Case{"10,20", 0.7417649320975901, 0.2059488517353309, 20000},
           Case{"10,20,30,40", 0.7417649320975901, 0.2059488517353309, 20000},
           Case{"10,20,inf", 0.7417649320975901, 0.2059488517353309, 20000},  // not finite: ignored
           Case{"nan,20,300", 0.7417649320975901, 0.2059488517353309, 20000},
           Case{"10,20,1e999", 0.7417649320975901, 0.2059488517353309, 20000},
           Case{"10,20,-300", 0.7417649320975901, 0.2059488517353309, 20000},  // no pose behind the focus
           Case{"10,20,5", 10 * d, 20 * d, 5},
       }) {
    const OrbitCam cam = OrbitCam::start_view(c.text);
    EXPECT_DOUBLE_EQ(cam.lat, c.lat) << c.text.value_or("unset");
    EXPECT_DOUBLE_EQ(cam.lon, c.lon) << c.text.value_or("unset");
    EXPECT_DOUBLE_EQ(cam.distance, c.distance) << c.text.value_or("unset");
    EXPECT_DOUBLE_EQ(cam.target_distance, c.distance);
    EXPECT_EQ(cam.heading, 0.0);
    EXPECT_FALSE(cam.zoom_anchor);
  }
}

TEST(OrbitStep, EasingToTheClampedTarget) {
  OrbitCam still = at(10, 10, 500);
  still.zoom_anchor = core::Vec3d(0, 0, 1);
  still.anchor_flags = 1;
  orbit_step(still, {}, frame());
  EXPECT_EQ(still.distance, 500.0);
  EXPECT_FALSE(still.zoom_anchor) << "a finished gesture clears its anchor";
  EXPECT_EQ(still.anchor_flags, 0u);

  OrbitCam jump = at(10, 10, 500);
  jump.target_distance = 100;
  OrbitContext ctx = frame();
  ctx.zoom_smoothing = 0.0005f;
  orbit_step(jump, {}, ctx);
  EXPECT_EQ(jump.distance, 100.0) << "no smoothing: the target at once";

  OrbitCam close = at(10, 10, 5);  // a start view may ask for less than the minimum
  // 200 frames of 16 ms are 3.2 s, time enough to ease from 5 out to 18, and the exact comparison
  // wants the limit itself, not a value near it.
  for (int i = 0; i < 200; ++i) orbit_step(close, {}, frame());
  EXPECT_EQ(close.distance, 18.0);
  EXPECT_EQ(close.target_distance, 5.0) << "the stored target stays until the next zoom input";
}

TEST(OrbitStep, ZoomKeepsItsAnchorWhileThePointerStays) {
  OrbitCam cam = at(20, 30, 1000);
  int asked = 0;
  OrbitContext ctx = frame();
  ctx.anchor_at = [&](glm::vec2 p) -> std::optional<core::Vec3d> {
    // Counts the lookups, since a kept anchor shows in the callback not being asked again.
    ++asked;
    return p.x < 0 ? std::nullopt : std::optional(core::normalize_or_zero(core::Vec3d(0.3, 0.4, 0.8)));
  };
  OrbitControls wheel;
  wheel.zoom_steps = 1.0f;
  wheel.flags = 1;
  wheel.pointer = {100, 100};
  orbit_step(cam, wheel, ctx);
  const double lat1 = cam.lat;
  wheel.pointer = {101.5f, 100};
  orbit_step(cam, wheel, ctx);
  EXPECT_EQ(asked, 1) << "moved 1.5 pixels: the same gesture";
  EXPECT_NE(cam.lat, lat1) << "zooming in moves the focus toward the anchor";
  // Each wheel step scales the target by exp(-0.12), so two steps take 1000 to about 786.6.
  EXPECT_NEAR(cam.target_distance, 1000 * std::exp(-0.24), 1e-9);
  wheel.pointer = {110, 100};
  orbit_step(cam, wheel, ctx);
  EXPECT_EQ(asked, 2);

  // Over the sky: no anchor, the focus stays.
  OrbitCam sky = at(20, 30, 1000);
  wheel.pointer = {-5, 0};
  orbit_step(sky, wheel, ctx);
  EXPECT_FALSE(sky.zoom_anchor);
  EXPECT_EQ(sky.lat, at(20, 30, 1000).lat);
  EXPECT_LT(sky.distance, 1000.0);
}

TEST(OrbitStep, PanLimitsAndWraps) {
  OrbitContext ctx = frame();
  const double h = ctx.window_height;
  OrbitCam pole = at(85, 0, 1000);
  OrbitControls drag;
  drag.pan_drag = {-50, 50};  // right and north
  orbit_step(pole, drag, ctx);
  // Radians of ground per dragged pixel: at distance 1000 and window height 800 a pixel is 1.75
  // units, divided by the radius to make an angle.
  const double k = 1000 * 1.4 / h / core::PLANET_RADIUS;
  EXPECT_DOUBLE_EQ(pole.lat, kMaxLatitude);
  EXPECT_NEAR(pole.lon, 50 * k / 0.15, 1e-12) << "divided by 0.15, not cos 85";

  OrbitCam east = at(0, 0, 1000);
  east.lon = 3.1;
  OrbitControls push;
  // Sized to move 0.1 radians east, from 3.1 past pi to 3.2, which must come back as about -3.083.
  // The drag is a float, hence the looser tolerance.
  push.pan_drag = {static_cast<float>(-0.1 / k), 0};
  orbit_step(east, push, ctx);
  EXPECT_NEAR(east.lon, 3.2 - 2 * M_PI, 1e-5);
}

TEST(OrbitStep, ModalPanelsStopInputButNotEasingOrClearance) {
  OrbitCam cam = at(10, 10, 500);
  cam.target_distance = 400;
  OrbitContext ctx = frame();
  ctx.modal = true;
  OrbitControls in;
  in.pan_drag = {30, 30};
  in.zoom_steps = 3;
  in.orbit_drag = {10, 10};
  in.rotate_axis = {1, 1};
  const OrbitCam before = cam;
  orbit_step(cam, in, ctx);
  EXPECT_EQ(cam.lat, before.lat);
  EXPECT_EQ(cam.heading, before.heading);
  EXPECT_EQ(cam.target_distance, 400.0);
  EXPECT_LT(cam.distance, 500.0) << "still easing";

  OrbitCam turn = at(10, 10, 500);
  ctx.modal = false;
  ctx.keys_rotate = false;
  // The controls still carry rotate_axis, so a turn from the keys would break the exact heading
  // and tilt below, which come from 10 pixels of drag alone.
  orbit_step(turn, in, ctx);
  EXPECT_DOUBLE_EQ(turn.heading, 10 * 0.005) << "rotate keys belong to the ghost, the drag still turns";
  EXPECT_DOUBLE_EQ(turn.tilt, -0.03);
}

TEST(OrbitStep, TerrainClearanceUndoesTheFrame) {
  OrbitContext ctx = frame();
  // Without smoothing the distance would reach its target within this one frame, so the clearance
  // has to judge the full move.
  ctx.zoom_smoothing = 0.0f;
  ctx.ground_height = [](const core::Vec3d&) { return std::optional<float>(90.0f); };
  OrbitCam cam = at(10, 10, 200);
  OrbitControls wheel;
  wheel.zoom_steps = 20;  // target 18: below the mountain's clearance
  const OrbitCam before = cam;
  orbit_step(cam, wheel, ctx);
  EXPECT_EQ(cam.distance, before.distance) << "the frame is undone";
  // The target is restored too; if it stayed low, easing would pull the camera down again in the
  // next frame.
  EXPECT_EQ(cam.target_distance, before.target_distance);

  // Already under the clearance: free to move until it gets out.
  ctx.ground_height = [](const core::Vec3d&) { return std::optional<float>(500.0f); };
  OrbitCam low = at(10, 10, 200);
  wheel.zoom_steps = -1;
  // One step out gives 200 · exp(0.12), about 225, still below the ground at 500, and the move
  // must stand all the same.
  orbit_step(low, wheel, ctx);
  EXPECT_GT(low.distance, 200.0);
}

TEST(OrbitStep, SeaLevelHit) {
  // The sphere is centred on the coordinate origin and the result is a direction, so the
  // straight-down ray gives z = 1 and not the radius.
  const core::Vec3d origin(0, 0, 20000);
  const auto hit = sea_level_hit(origin, {0, 0, -1});
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->z, 1.0, 1e-12);
  EXPECT_FALSE(sea_level_hit(origin, {0, 1, 0})) << "misses";
  EXPECT_FALSE(sea_level_hit(origin, {0, 0, 1})) << "behind";
}

}  // namespace
}  // namespace quarn::plugins::camera
