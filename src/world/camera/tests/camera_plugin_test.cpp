// The orbit camera in a headless app, fed by the input sampler with the
// default bindings: Q and E turn the camera, except while a ghost (a
// building's or the capital's) is being placed, when they turn the ghost.
#include "world/camera/camera_plugin.hpp"

#include <gtest/gtest.h>

#include "gameplay/buildings/placement/placement_plugin.hpp"
#include "input/sampling.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::plugins::camera {
namespace {

// One frame with Q held, sampled as the input layer samples it.
input::InputState q_held() {
  engine::ButtonInput<engine::KeyCode> keys;
  keys.press(engine::KeyCode::KeyQ);
  input::DeviceFrame frame;
  frame.keys = &keys;
  input::InputState state;
  input::sample_input(state, frame, input::default_bindings(), net::ControlsConfig{}, input::PadInfo{},
                      input::Platform::Linux);
  return state;
}

TEST(OrbitCameraApp, RotateKeysLeaveTheCameraWhileAGhostIsPlaced) {
  struct Case {
    const char* what;
    bool capital_ghost, building_ghost, turns;
  };
  for (const Case& c : {Case{"no ghost", false, false, true}, Case{"capital ghost", true, false, false},
                        Case{"building ghost", false, true, false}}) {
    engine::App app;
    app.add_plugins(engine::MinimalPlugins{});
    app.insert_resource(engine::TimeUpdateStrategy::manual(0.1));
    app.add_plugins(OrbitCameraPlugin{});
    // The placement's claim on Q and E, as the game adds it.
    app.init_resource<RotateKeysTaken>();
    app.add_systems(engine::Update, engine::systems(game::placement::claim_rotate_keys).before<OrbitInputSet>());
    const input::InputState q = q_held();
    ASSERT_TRUE(q.pressed_now(input::InputAction::RotateGhostLeft)) << "Q turns the ghost too";
    app.insert_resource(q);
    if (c.capital_ghost) app.insert_resource(game::placement::GhostState{});
    if (c.building_ghost) app.insert_resource(game::placement::PlacementMode{});
    for (int i = 0; i < 3; ++i) app.update();
    const double heading = app.world().resource<OrbitCam>().heading;
    EXPECT_EQ(heading != 0.0, c.turns) << c.what << ": heading " << heading;
  }
}

}  // namespace
}  // namespace quarn::plugins::camera
