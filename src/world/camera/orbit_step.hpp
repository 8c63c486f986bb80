#pragma once
// One frame of the orbit camera's motion from its input: zoom (eased, toward
// the sea-level point under the pointer), pan, orbit drag, rotate keys, and
// the terrain clearance that undoes a frame which would take the camera into
// the ground. Pure; the camera system gathers the inputs.

#include <cstdint>
#include <functional>
#include <glm/glm.hpp>
#include <optional>

#include "world/camera/orbit_cam_types.hpp"

namespace quarn::plugins::camera {

// This frame's camera input, as the input sample carries it.
struct OrbitControls {
  glm::vec2 pan_axis{0.0f};     // right, forward; length at most 1, times the pan speed
  glm::vec2 pan_drag{0.0f};     // pointer motion in pixels while panning by drag
  glm::vec2 rotate_axis{0.0f};  // heading, tilt; times the rotate speed
  glm::vec2 orbit_drag{0.0f};   // pointer motion in pixels while orbiting by drag
  float zoom_axis = 0.0f;       // held zoom strength; positive zooms in
  float zoom_steps = 0.0f;      // wheel steps and zoom presses this frame
  std::uint32_t flags = 0;      // bit 0: the pointer position is known
  glm::vec2 pointer{0.0f};      // logical pixels
};

struct OrbitContext {
  double dt = 0.0;
  double window_height = 800.0;  // logical pixels
  bool modal = false;            // a modal panel takes the input
  bool in_game = true;
  bool pad_free = true;     // no gamepad selection circle is active
  bool keys_rotate = true;  // the rotate keys turn the camera (not a ghost)
  float zoom_smoothing = 0.5f;
  // The sea-level point under the pointer (none: no camera or no hit).
  std::function<std::optional<core::Vec3d>(glm::vec2)> anchor_at;
  // The loaded terrain's height at a direction; unset when there is no terrain at all.
  std::function<std::optional<float>(const core::Vec3d&)> ground_height;
};

void orbit_step(OrbitCam& cam, const OrbitControls& in, const OrbitContext& ctx);

// Where a ray first meets the sea-level sphere, as a unit direction.
std::optional<core::Vec3d> sea_level_hit(const core::Vec3d& origin, const core::Vec3d& direction);

}  // namespace quarn::plugins::camera
