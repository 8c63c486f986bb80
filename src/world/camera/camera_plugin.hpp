#pragma once
// OrbitCameraPlugin: the one camera the player looks at the planet through.
// It creates OrbitCam with its start view (QUARN_START), spawns the 3D camera
// at start-up and, each frame, turns the input into camera motion
// (orbit_input) and writes OrbitCam into the camera's transform
// (apply_camera_transform), in that order, in every application state.

#include "input/input_state.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/camera/orbit_step.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::plugins::camera {

// The transform of the orbit pose: at the camera position, looking along the
// view direction with the pose's up.
engine::Transform orbit_transform(const OrbitCam& cam);

// The 3D camera's settings: HDR with tone mapping, bloom, no multisampling.
engine::render::Camera3d orbit_camera();

void spawn_camera(engine::Commands commands, engine::Res<OrbitCam> cam);
void apply_camera_transform(
    engine::Res<OrbitCam> cam,
    engine::Query<engine::Mut<engine::Transform>, engine::With<engine::render::Camera3d>> cameras);

// This frame's camera input as the orbit step takes it.
OrbitControls orbit_controls(const input::InputState& in);

// Q and E are taken by another feature this frame (a ghost being turned), so
// the camera leaves them alone. That feature writes it in Update, before
// OrbitInputSet.
struct RotateKeysTaken {
  bool value = false;
};

// The set of orbit_input and apply_camera_transform.
struct OrbitInputSet {};

struct OrbitCameraPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::camera
