#pragma once
// What other features use of the orbit camera around the planet: its state,
// a focus point on the sea-level sphere (lat, lon), the distance from it
// (eased toward target_distance), the heading and the tilt. Read by many
// features (level of detail, trees, sky, sound, interface, placement);
// written by the camera's input and by features that move the view (focus on
// units, the server's camera moves). The camera sits at
// 12742 * focus + distance * back of core::orbit_cam_pose.

#include <cstdint>
#include <glm/glm.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "quarn/core/camera_pose.hpp"

namespace quarn::plugins::camera {

inline constexpr double kMaxLatitude = 1.4835298641951802;  // 85° in radians
inline constexpr double kMinDistance = 18.0;
inline constexpr double kMaxDistance = 26000.0;

struct OrbitCam {
  double lat = 0.7417649320975901;  // radians, within ±85° once the input has run
  double lon = 0.2059488517353309;  // radians, within [-pi, pi]
  double distance = 20000.0;
  double target_distance = 20000.0;  // the zoom goal, within [18, 26000]
  double heading = 0.0;              // 0 north, growing clockwise from above
  double tilt = 0.0;                 // added to the automatic pitch, within [-1.2, 1.2]
  // The sea-level point under the pointer when the current zoom gesture began.
  std::optional<core::Vec3d> zoom_anchor;
  std::uint32_t anchor_flags = 0;  // input flag word stored with the anchor; bit 0: pointer present
  glm::vec2 anchor_pointer{0.0f};  // logical pixels

  // 42.5 N, 11.8 E at distance 20000, or the view named by `start`
  // ("lat,lon,distance" in degrees; anything else keeps the default).
  static OrbitCam start_view(std::optional<std::string_view> start);
  // From QUARN_START.
  static OrbitCam from_env();

  core::CameraPose pose() const;
  // The camera's position in planet units.
  core::Vec3d position() const;
};

// Latitude and longitude (radians, latitude within ±85°) of a position seen
// from the planet's centre; none for a position of zero or non-finite length.
std::optional<std::pair<double, double>> camera_target(const core::Vec3d& at);

}  // namespace quarn::plugins::camera
