#pragma once
// The scene camera's orbit state and the rules that move it.

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "quarn/engine/transform.hpp"

namespace quarn::plugins::editor {

struct EditCam {
  float yaw = 0.7f;
  float pitch = 0.45f;  // positive looks down
  float distance = 9.0f;
  glm::vec3 focus{0.0f, 0.8f, 0.0f};
};

// Marks the scene camera.
struct SceneCam {};

inline constexpr float kOrbitPerUnit = 0.008f;
inline constexpr float kPitchLimit = 1.4f;
inline constexpr float kMinDistance = 0.5f;
inline constexpr float kMaxDistance = 60.0f;

// Ry(yaw) * Rx(-pitch).
glm::quat orbit_rotation(const EditCam& cam);
// At focus + R * (0, 0, distance), looking at focus with +Y up.
engine::Transform camera_pose(const EditCam& cam);

// Right-drag by (dx, dy) device units (+dy down).
void orbit(EditCam& cam, float dx, float dy);
// Middle-drag: the focus follows the pointer.
void pan(EditCam& cam, float dx, float dy);
// Scroll of s steps (positive moves closer).
void zoom(EditCam& cam, float s);
// Fly by the held keys (x: D-A, y: E-Q, z: S-W) for `seconds`.
void fly(EditCam& cam, float x, float y, float z, float seconds);

}  // namespace quarn::plugins::editor
