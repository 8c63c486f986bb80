#pragma once
// Orientation maths shared by the client's camera, terrain, tree and sky code
// so that they agree on one camera and one sun. Latitude and longitude name
// the direction (cos lat sin lon, sin lat, cos lat cos lon); heading 0 faces
// north and pi/2 east. Pure functions.

#include "quarn/core/vec.hpp"

namespace quarn::core {

// The orbit camera's state, kept by the camera code (radians, game units).
struct OrbitCam {
  double latitude = 0.0;
  double longitude = 0.0;
  double distance = 0.0;
  double target_distance = 0.0;
  double heading = 0.0;
  double tilt = 0.0;
};

struct CameraPose {
  Vec3d target;   // unit direction of the aimed ground point
  Vec3d back;     // from the aimed point toward the camera
  Vec3d forward;  // -back
  Vec3d up;
};

struct HeadingFrame {
  Vec3d forward;
  Vec3d left;
};

inline constexpr double kSecondsPerDay = 86400.0;
inline constexpr double kSecondsPerYear = 31104000.0;  // 360 days

// The camera's pitch above its aimed point, radians: 0 at distance 6000 and
// beyond, growing on a log scale to 55° at 150 and nearer, plus `tilt`,
// within 0–78°.
double orbit_pitch(double distance, double tilt);
CameraPose orbit_cam_pose(const OrbitCam& camera);
HeadingFrame heading_frame(double latitude, double longitude, double heading);
Vec3f sun_direction(double game_time);
// Elevation above the local horizon at `position`, radians; 0 for the zero vector.
float sun_elevation_at(double game_time, const Vec3f& position);

}  // namespace quarn::core
