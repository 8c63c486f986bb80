#pragma once
// The orbit camera's state: a focus point on the sea-level sphere (latitude,
// longitude), the distance from it (eased toward the target distance), the
// heading and the tilt. Read by many features (level of detail, trees, sky,
// sound, interface, placement); written by the camera's input and by features
// that move the view (focus on units, the server's camera moves).
//
// The camera sits at 12742 * focus + distance * back, with the pose of
// core::orbit_cam_pose.

#include <cstdint>
#include <optional>
#include <string_view>

#include <glm/glm.hpp>

#include "quarn/core/camera_pose.hpp"

namespace quarn::plugins::camera {

inline constexpr double kMaxLatitude = 1.4835298641951802;  // 85 degrees
inline constexpr double kMinDistance = 18.0;
inline constexpr double kMaxDistance = 26000.0;

struct OrbitCam : core::OrbitCam {
  // The sea-level point under the pointer when the current zoom gesture began.
  std::optional<core::Vec3d> zoom_anchor;
  std::uint32_t anchor_flags = 0;  // input flag word stored with the anchor; bit 0: pointer present
  glm::vec2 anchor_pointer{0.0f};  // logical pixels

  // 42.5 N, 11.8 E at distance 20000, or the view named by `start`
  // ("lat,lon,distance" in degrees; anything else keeps the default).
  static OrbitCam start_view(std::optional<std::string_view> start);
  // From QUARN_START.
  static OrbitCam from_env();
};

// The camera's position in planet units.
core::Vec3d camera_position(const core::OrbitCam& cam);

}  // namespace quarn::plugins::camera
