// The debugger's orbit camera and panel scrolling, in a headless app holding
// the two systems with the input they read.

#include <gtest/gtest.h>

#include <cmath>

#include "dev/character_debug/character_debug_types.hpp"
#include "dev/character_debug/rig_systems.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::plugins::character_debug {
namespace {

// Runs the camera and scroll systems on resources and entities made by hand, with no real window
// or input device. frame() writes one frame of input and updates the app; the accessors then read
// the camera and the panel back. The resources are put in before the first update, because the
// systems read them.
struct OrbitApp {
  engine::App app;
  engine::Entity camera, window, panel;
  OrbitApp() {
    app.init_resource<DebugCam>();
    app.init_resource<engine::ButtonInput<engine::MouseButton>>();
    app.init_resource<engine::ButtonInput<engine::KeyCode>>();
    app.init_resource<engine::AccumulatedMouseMotion>();
    app.init_resource<engine::AccumulatedMouseScroll>();
    // Chained, so the two systems run in a fixed order on the same wheel value.
    app.add_systems(engine::Update, engine::chain(orbit_camera, scroll_panel));
    camera = w().spawn(engine::render::Camera3d{}, engine::Transform{});
    window = w().spawn(engine::Window{}, engine::PrimaryWindow{});
    // Starts 100 px down, which leaves room to see the panel scroll both up and down.
    panel = w().spawn(PanelRoot{}, engine::ui::ScrollPosition{0.0f, 100.0f});
  }
  engine::World& w() { return app.world(); }
  DebugCam& cam() { return w().resource_mut<DebugCam>(); }
  // One frame of input: a drag with the right button, a wheel turn, the pointer at x.
  void frame(glm::vec2 drag, float wheel, float pointer_x, bool shift = false) {
    auto& mouse = w().resource_mut<engine::ButtonInput<engine::MouseButton>>();
    // The button follows the drag: a frame without movement lets go of it, so an earlier drag does
    // not carry on.
    if (drag != glm::vec2(0.0f)) {
      mouse.press(engine::MouseButton::Right);
    } else {
      mouse.release(engine::MouseButton::Right);
    }
    auto& keys = w().resource_mut<engine::ButtonInput<engine::KeyCode>>();
    if (shift) {
      keys.press(engine::KeyCode::ShiftLeft);
    } else {
      keys.release(engine::KeyCode::ShiftLeft);
    }
    // Motion and wheel are overwritten, not added to, so each frame holds just its own input. The
    // pointer's height stays at 300, and only x decides between panel and view.
    w().resource_mut<engine::AccumulatedMouseMotion>().delta = drag;
    w().resource_mut<engine::AccumulatedMouseScroll>().delta = {0.0f, wheel};
    w().get_mut<engine::Window>(window)->physical_cursor_position = glm::vec2(pointer_x, 300.0f);
    app.update();
  }
  float scroll() { return w().get<engine::ui::ScrollPosition>(panel)->y; }
  glm::dvec3 camera_at() { return w().get<engine::Transform>(camera)->translation; }
};

// Where the camera should stand: (0, 0, distance) turned by −pitch about X, then yaw about Y.
glm::dvec3 orbit_point(const DebugCam& c) {
  // Written out separately from the system under test, so that a sign error there can't hide in a
  // shared helper.
  const double p = c.pitch, y = c.yaw, d = c.distance;
  return glm::dvec3(c.target) + glm::dvec3(d * std::cos(p) * std::sin(y), d * std::sin(p), d * std::cos(p) * std::cos(y));
}

TEST(OrbitCamera, DragTurnsAndTheWheelZoomsAroundTheTarget) {
  OrbitApp a;
  constexpr float kView = kPanelWidth + 300.0f;  // over the 3D view
  a.frame({10.0f, 50.0f}, 0.0f, kView);
  // A pixel is 0.008 rad: 10 px take 0.08 from the yaw, 50 px add 0.4 to the pitch.
  EXPECT_FLOAT_EQ(a.cam().yaw, 0.6f - 0.08f);
  EXPECT_FLOAT_EQ(a.cam().pitch, 0.3f + 0.4f);
  EXPECT_NEAR(glm::distance(a.camera_at(), orbit_point(a.cam())), 0.0, 1e-5);
  // The camera looks along its own -Z, so that axis, once turned, must point at the target: a dot
  // product of 1.
  const glm::dvec3 forward(a.w().get<engine::Transform>(a.camera)->rotation * glm::vec3(0, 0, -1));
  EXPECT_NEAR(glm::dot(glm::normalize(forward), glm::normalize(glm::dvec3(a.cam().target) - a.camera_at())), 1.0, 1e-5)
      << "it looks at the target";

  // 1000 px would add 8 rad. The limit of 1.4 lies below a quarter turn, about 1.571, where the
  // view would be straight down.
  a.frame({0.0f, 1000.0f}, 0.0f, kView);
  EXPECT_FLOAT_EQ(a.cam().pitch, 1.4f) << "the pitch stops short of the pole";

  // Wheel up over the view: closer by e^-0.1 a notch, never nearer than 0.4; the panel stays.
  const float before = a.cam().distance;
  a.frame({}, 1.0f, kView);
  EXPECT_FLOAT_EQ(a.cam().distance, before * std::exp(-0.1f));
  EXPECT_NEAR(glm::distance(a.camera_at(), orbit_point(a.cam())), 0.0, 1e-5);
  EXPECT_EQ(a.scroll(), 100.0f);
  // A hundred notches would shrink the distance by e^-10, far below 0.4; the same number back
  // would pass 12 by far. Both ends hold.
  a.frame({}, 100.0f, kView);
  EXPECT_FLOAT_EQ(a.cam().distance, 0.4f);
  a.frame({}, -100.0f, kView);
  EXPECT_FLOAT_EQ(a.cam().distance, 12.0f);
}

TEST(OrbitCamera, WheelOverThePanelScrollsItAndWithShiftDoesNeither) {
  OrbitApp a;
  // Taken before any update, so this is the place the camera was spawned at. It stays there below,
  // as the camera is not moved in a frame that neither drags nor zooms.
  const glm::dvec3 start = a.camera_at();
  a.frame({}, 1.0f, 100.0f);  // over the panel
  EXPECT_EQ(a.scroll(), 72.0f) << "28 pixels a notch";
  EXPECT_FLOAT_EQ(a.cam().distance, 2.4f) << "no zoom over the panel";
  EXPECT_EQ(a.camera_at(), start);
  // Down adds: 72 + 2 * 28 = 128. Ten notches up would then give 128 - 280, below zero, and stop
  // at 0.
  a.frame({}, -2.0f, 100.0f);
  EXPECT_EQ(a.scroll(), 128.0f);
  a.frame({}, 10.0f, 100.0f);
  EXPECT_EQ(a.scroll(), 0.0f) << "never above the top";
  // Without Shift this notch would scroll to 28, and the next one would zoom the view.
  a.frame({}, -1.0f, 100.0f, true);
  a.frame({}, 1.0f, kPanelWidth + 300.0f, true);
  EXPECT_EQ(a.scroll(), 0.0f) << "Shift: no scroll";
  EXPECT_FLOAT_EQ(a.cam().distance, 2.4f) << "Shift: no zoom";
}

}  // namespace
}  // namespace quarn::plugins::character_debug
