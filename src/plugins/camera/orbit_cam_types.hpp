#pragma once
// What other features use of the orbit camera around the planet.

namespace quarn::plugins::camera {

inline constexpr double kMaxLatitude = 1.4835298641951802;  // 85° in radians

struct OrbitCam {
  double lat = 0.0;  // radians, within ±85°
  double lon = 0.0;  // radians
  double distance = 3000.0;
  double heading = 0.0;
  double tilt = 0.0;
};

}  // namespace quarn::plugins::camera
