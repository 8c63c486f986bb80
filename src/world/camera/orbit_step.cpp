/*
 * Advances the camera by one frame. Input first changes the zoom goal, focus, heading and tilt;
 * the distance then eases toward the goal, and the result is last checked against the terrain. An
 * open modal stops the input but not the easing or the terrain check.
 */
#include "world/camera/orbit_step.hpp"

#include <algorithm>
#include <cmath>

#include "quarn/core/cube.hpp"

namespace quarn::plugins::camera {
namespace {

double clamp_lat(double lat) { return std::clamp(lat, -kMaxLatitude, kMaxLatitude); }

core::Vec3d focus_of(const OrbitCam& cam) {
  return {std::cos(cam.lat) * std::sin(cam.lon), std::sin(cam.lat), std::cos(cam.lat) * std::cos(cam.lon)};
}

void clear_anchor(OrbitCam& cam) {
  cam.zoom_anchor.reset();
  cam.anchor_flags = 0;
}

// Radius of the camera and of the clearance above the ground under it.
std::pair<double, double> clearance(const OrbitCam& cam, const OrbitContext& ctx) {
  const core::Vec3d p = cam.position();
  const double r = core::length3(p);
  const auto h = r > 2.220446049250313e-16 ? ctx.ground_height(p / r) : std::nullopt;
  // Ground below sea level, or of unknown height, counts as sea level: heights of -40 and 10 ask
  // for 6 and 16 units above the sphere.
  const double ground = h ? core::PLANET_RADIUS + std::max<double>(*h, 0.0) + 6.0 : core::PLANET_RADIUS + 6.0;
  return {r, ground};
}

}  // namespace

std::optional<core::Vec3d> sea_level_hit(const core::Vec3d& origin, const core::Vec3d& direction) {
  const double b = core::dot3(origin, direction);
  const double disc = b * b - (core::dot3(origin, origin) - core::PLANET_RADIUS * core::PLANET_RADIUS);
  if (!(disc >= 0.0)) return std::nullopt;
  // The smaller root is the near side of the sphere. It is not positive when the origin is inside
  // the sphere or the sphere lies behind. `direction` must have unit length, as the quadratic
  // leaves out its square.
  const double t = -b - std::sqrt(disc);
  if (!(t > 0.0)) return std::nullopt;
  return core::normalize_or_zero(origin + direction * t);
}

void orbit_step(OrbitCam& cam, const OrbitControls& in, const OrbitContext& ctx) {
  const OrbitCam start = cam;
  const double dt = ctx.dt;
  if (!ctx.modal) {
    // Zoom.
    const double steps = in.zoom_steps;
    const double axis = ctx.in_game ? in.zoom_axis : 0.0;
    if (steps != 0.0 || axis != 0.0) {
      // The exponential makes each step a fixed ratio at every distance: one step in takes 20000
      // to about 17738.
      cam.target_distance =
          std::clamp(cam.target_distance * std::exp(-(steps * 0.12 + axis * dt * 1.8)), kMinDistance, kMaxDistance);
      const glm::vec2 moved = cam.anchor_pointer - in.pointer;
      // The anchor is kept while the pointer stays within 2 pixels of where it was picked, so a
      // run of steps zooms toward one point.
      const bool keep = (cam.anchor_flags & in.flags & 1u) != 0 && cam.zoom_anchor && glm::dot(moved, moved) <= 4.0f;
      if (!keep) {
        cam.zoom_anchor = (in.flags & 1u) && ctx.anchor_at ? ctx.anchor_at(in.pointer) : std::nullopt;
        cam.anchor_flags = in.flags;
        cam.anchor_pointer = in.pointer;
      }
    }
    // Pan: dragging moves the ground with the pointer; the axis moves the focus.
    glm::dvec2 pan(-in.pan_drag.x, in.pan_drag.y);
    if (ctx.pad_free && ctx.in_game) pan += glm::dvec2(in.pan_axis) * (dt * 0.55 * ctx.window_height);
    if (pan.x != 0.0 || pan.y != 0.0) {
      // Radians per pixel: at distance 20000 and height 800 a pixel is 35 units of ground, about
      // 0.0027 radians.
      const double k = cam.distance * 1.4 / ctx.window_height / core::PLANET_RADIUS;
      const double s = std::sin(cam.heading), c = std::cos(cam.heading);
      cam.lat = clamp_lat(cam.lat + (c * pan.y - s * pan.x) * k);
      // Meridians converge toward the poles, so longitude must turn faster there. The floor of
      // 0.15 limits this, as the cosine at 85° is only about 0.087.
      cam.lon += (c * pan.x + s * pan.y) * k / std::max(std::cos(cam.lat), 0.15);
      if (cam.lon > M_PI) {
        cam.lon -= 2.0 * M_PI;
      } else if (cam.lon < -M_PI) {
        cam.lon += 2.0 * M_PI;
      }
    }
    if (in.orbit_drag.x != 0.0f || in.orbit_drag.y != 0.0f) {
      cam.heading += in.orbit_drag.x * 0.005;
      cam.tilt = std::clamp(cam.tilt + in.orbit_drag.y * -0.003, -1.2, 1.2);
    }
    if (ctx.keys_rotate && (in.rotate_axis.x != 0.0f || in.rotate_axis.y != 0.0f)) {
      cam.heading += in.rotate_axis.x * dt * 1.6;
      cam.tilt = std::clamp(cam.tilt + in.rotate_axis.y * dt * 0.9, -1.2, 1.2);
    }
  }
  // Easing toward the clamped target, zooming toward the anchor.
  const double goal = std::clamp(cam.target_distance, kMinDistance, kMaxDistance);
  const double d0 = cam.distance;
  if (std::fabs(goal - d0) < 1e-6) {
    cam.distance = goal;
    clear_anchor(cam);
  } else {
    const double s = std::clamp(static_cast<double>(ctx.zoom_smoothing), 0.0, 0.95);
    // Using dt in the exponent makes the easing independent of the frame rate; smoothing 0.5 gives
    // a time constant of 0.225 s.
    const double next = s <= 0.001 ? goal : d0 + (goal - d0) * (1.0 - std::exp(-dt / (0.05 + 0.35 * s)));
    cam.distance = next;
    // Only zooming in moves the focus: going from 1000 to 900 blends in a tenth of the anchor.
    if (cam.zoom_anchor && d0 > next) {
      const double f = next / d0;
      const core::Vec3d v = core::normalize_or_zero(*cam.zoom_anchor * (1.0 - f) + focus_of(cam) * f);
      cam.lat = clamp_lat(std::asin(std::clamp(v.y, -1.0, 1.0)));
      cam.lon = std::atan2(v.x, v.z);
    }
    if (std::fabs(next - goal) < 0.0001 * goal) {
      cam.distance = goal;
      clear_anchor(cam);
    }
  }
  // Terrain clearance.
  if (ctx.ground_height) {
    const auto [r, ground] = clearance(cam, ctx);
    if (ground > r) {
      // A step that ends too low is undone whole, zoom goal included, but only if the frame began
      // clear of the ground. A camera that was already too low keeps its motion, or it could never
      // get out.
      const auto [r0, ground0] = clearance(start, ctx);
      if (!(ground0 > r0)) cam = start;
    }
  }
}

}  // namespace quarn::plugins::camera
