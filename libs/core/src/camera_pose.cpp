/*
 * Works out camera axes and the sun's direction on a unit sphere whose north pole is +y and whose
 * longitude 0 lies on +z. The camera and heading functions build on one local frame of surface
 * point and forward direction; the sun depends on game time alone.
 */
#include "quarn/core/camera_pose.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quarn::core {
namespace {

struct LocalFrame {
  Vec3d p, f;
};

LocalFrame local_frame(double lat, double lon, double heading) {
  const Vec3d p{std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
  // The y axis without its part along p. Heading 0 faces north, and a quarter turn faces growing
  // longitude.
  const Vec3d north = normalize_or_zero(Vec3d{0, 1, 0} - std::sin(lat) * p);
  return {p, std::cos(heading) * north + std::sin(heading) * cross3(north, p)};
}

}  // namespace

double orbit_pitch(double distance, double tilt) {
  // Logarithmic zoom: t is 0 from distance 6000 upwards and 1 at 150 or less, where it adds about
  // 0.96 radians.
  const double t = std::clamp((3.778151250383644 - std::log10(distance)) / 1.6020599913279625, 0.0, 1.0);
  return std::clamp(t * 0.9599310885968813 + tilt, 0.0, 1.361356816555577);
}

CameraPose orbit_cam_pose(const OrbitCam& camera) {
  const LocalFrame lf = local_frame(camera.latitude, camera.longitude, camera.heading);
  const double pitch = orbit_pitch(camera.distance, camera.tilt);
  const Vec3d back = normalize_or_zero(std::cos(pitch) * lf.p - std::sin(pitch) * lf.f);
  return {lf.p, back, -back, normalize_or_zero(std::sin(pitch) * lf.p + std::cos(pitch) * lf.f)};
}

HeadingFrame heading_frame(double latitude, double longitude, double heading) {
  const LocalFrame lf = local_frame(latitude, longitude, heading);
  return {lf.f, normalize_or_zero(cross3(lf.p, lf.f))};
}

Vec3f sun_direction(double t) {
  constexpr double kTau = 6.283185307179586;
  double ty = std::fmod(t, kSecondsPerYear);
  // fmod keeps the sign of t, so negative times are wrapped into range.
  if (ty < 0) ty += kSecondsPerYear;
  double td = std::fmod(t, kSecondsPerDay);
  if (td < 0) td += kSecondsPerDay;
  // Zero at day 81, greatest at day 171.
  const double decl = std::sin((ty / kSecondsPerDay - 81.0) * kTau / 360.0) * 0.40910517666747087;
  const double hour = std::numbers::pi - (td / kSecondsPerDay) * kTau;
  return Vec3f(static_cast<float>(std::sin(hour) * std::cos(decl)), static_cast<float>(std::sin(decl)),
               static_cast<float>(std::cos(decl) * std::cos(hour)));
}

float sun_elevation_at(double game_time, const Vec3f& position) {
  const Vec3f n = normalize_or_zero(position);
  const Vec3f s = sun_direction(game_time);
  const float d = n.x * s.x + n.y * s.y + n.z * s.z;
  // The clamp keeps rounding past 1 from giving NaN.
  return std::asin(std::clamp(d, -1.0f, 1.0f));
}

}  // namespace quarn::core
