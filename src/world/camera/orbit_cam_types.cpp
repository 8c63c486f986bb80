/*
 * Makes the camera state from a start text or the defaults, and converts between that state and
 * points around the planet. The pose is computed by the core function from a copy of the fields,
 * and the position follows from that pose; camera_target goes the other way, from a point to the
 * focus beneath it.
 */
#include "world/camera/orbit_cam_types.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "quarn/core/cube.hpp"
#include "quarn/core/env.hpp"
#include "quarn/core/serial/reader.hpp"

namespace quarn::plugins::camera {

OrbitCam OrbitCam::start_view(std::optional<std::string_view> start) {
  OrbitCam cam;
  if (!start) return cam;
  std::vector<double> numbers;
  std::string_view rest = *start;
  while (true) {
    const std::size_t comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()))) piece.remove_prefix(1);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back()))) piece.remove_suffix(1);
    // std::from_chars takes a minus sign but no plus, so a leading plus is removed by hand.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    double v = 0.0;
    const auto r = std::from_chars(piece.data(), piece.data() + piece.size(), v, std::chars_format::general);
    // A piece counts only when it is read to its end: in "42.5N,11.8,900" the first is dropped,
    // two numbers remain and the default view is used.
    if (r.ptr == piece.data() + piece.size() && !piece.empty()) {
      // A number that is not finite (inf, nan, out of range) spoils the view;
      // pieces that are no number at all are only dropped.
      if (r.ec == std::errc::result_out_of_range || (r.ec == std::errc() && !std::isfinite(v))) return cam;
      if (r.ec == std::errc()) numbers.push_back(v);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // A distance that is not positive has no camera pose.
  if (numbers.size() != 3 || !(numbers[2] > 0.0)) return cam;
  constexpr double kDegree = 0.017453292519943295;
  cam.lat = numbers[0] * kDegree;
  cam.lon = numbers[1] * kDegree;
  // Setting both means no zoom easing at the start, unless the distance lies outside [18, 26000];
  // orbit_step then eases it to the nearer limit.
  cam.distance = cam.target_distance = numbers[2];
  return cam;
}

OrbitCam OrbitCam::from_env() {
  const auto v = core::env_string("QUARN_START");
  if (!v || !core::serial::valid_utf8({reinterpret_cast<const std::uint8_t*>(v->data()), v->size()})) {
    return start_view(std::nullopt);
  }
  return start_view(*v);
}

core::CameraPose OrbitCam::pose() const {
  core::OrbitCam c;
  c.latitude = lat;
  c.longitude = lon;
  c.distance = distance;
  c.target_distance = target_distance;
  c.heading = heading;
  c.tilt = tilt;
  return core::orbit_cam_pose(c);
}

core::Vec3d OrbitCam::position() const {
  const core::CameraPose p = pose();
  return p.target * core::PLANET_RADIUS + p.back * distance;
}

std::optional<std::pair<double, double>> camera_target(const core::Vec3d& at) {
  const double len = std::sqrt(at.x * at.x + at.y * at.y + at.z * at.z);
  if (!std::isfinite(len) || !(len > 0.0)) return std::nullopt;
  const double x = at.x / len, y = at.y / len, z = at.z / len;
  const double lat = std::asin(std::clamp(y, -1.0, 1.0));
  // Longitude is 0 along +z and pi/2 along +x, the same convention as focus_of in the orbit step.
  const double lon = std::atan2(x, z);
  return std::pair(std::clamp(lat, -kMaxLatitude, kMaxLatitude), lon);
}

}  // namespace quarn::plugins::camera
