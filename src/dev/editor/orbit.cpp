/*
 * Keeps the camera as yaw, pitch and distance around a focus point; the input functions change
 * those values and camera_pose derives the transform from them.
 */
#include "dev/editor/orbit.hpp"

#include <algorithm>
#include <cmath>

namespace quarn::plugins::editor {

glm::quat orbit_rotation(const EditCam& cam) {
  return glm::angleAxis(cam.yaw, glm::vec3(0, 1, 0)) * glm::angleAxis(-cam.pitch, glm::vec3(1, 0, 0));
}

engine::Transform camera_pose(const EditCam& cam) {
  const glm::vec3 pos = cam.focus + orbit_rotation(cam) * glm::vec3(0, 0, cam.distance);
  return engine::Transform::from_translation(glm::dvec3(pos)).looking_at(glm::dvec3(cam.focus), {0, 1, 0});
}

void orbit(EditCam& cam, float dx, float dy) {
  cam.yaw -= kOrbitPerUnit * dx;
  // The limit stays below a quarter turn (about 1.571), so the view never lines up with the up
  // vector that looking_at needs.
  cam.pitch = std::clamp(cam.pitch + kOrbitPerUnit * dy, -kPitchLimit, kPitchLimit);
}

void pan(EditCam& cam, float dx, float dy) {
  const glm::quat r = orbit_rotation(cam);
  const glm::vec3 right = r * glm::vec3(1, 0, 0);
  const glm::vec3 up = r * glm::vec3(0, 1, 0);
  cam.focus += (up * dy - right * dx) * cam.distance * 0.0018f;
}

void zoom(EditCam& cam, float s) {
  // A NaN would pass through clamp and stay in distance for good.
  if (!std::isfinite(s)) return;
  cam.distance = std::clamp(cam.distance * std::exp(-0.1f * s), kMinDistance, kMaxDistance);
}

void fly(EditCam& cam, float x, float y, float z, float seconds) {
  const float speed = cam.distance * 0.6f * seconds;
  // Turns by yaw only, so flying forward while looking down keeps the height.
  const glm::vec3 flat = glm::angleAxis(cam.yaw, glm::vec3(0, 1, 0)) * glm::vec3(x, 0, z);
  cam.focus += (flat + glm::vec3(0, y, 0)) * speed;
}

}  // namespace quarn::plugins::editor
