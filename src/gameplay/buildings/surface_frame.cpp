/*
 * Works out how a model stands on the sphere. surface_frame gives east and north for a unit up
 * direction; heading_toward_point measures a yaw in that frame and surface_transform_with_roll
 * applies one in it, so the yaw from the first can go straight into the second.
 */
#include "gameplay/buildings/surface_frame.hpp"

#include <algorithm>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "quarn/core/cube.hpp"
#include "quarn/core/terrain_probe.hpp"

namespace quarn::game::buildings {

namespace {

float ground(const core::TerrainHeights& heights, const glm::dvec3& d) {
  const std::optional<float> h = core::terrain_height_at(heights, d);
  // A missing height and ground below zero both count as 0.
  return h && *h > 0.0f ? *h : 0.0f;
}

}  // namespace

SurfaceFrame surface_frame(const glm::vec3& n) {
  const glm::vec3 ref = std::abs(n.y) < 0.9f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
  const glm::vec3 e = glm::normalize(glm::cross(ref, n));
  return {e, glm::cross(n, e)};
}

float heading_toward_point(const glm::dvec3& position, const glm::vec3& point) {
  const glm::vec3 n = glm::normalize(glm::vec3(position));
  const glm::vec3 d = point - static_cast<float>(core::PLANET_RADIUS) * n;
  glm::vec3 t = d - glm::dot(n, d) * n;
  const float inv = 1.0f / glm::length(t);
  // A point straight above leaves t with zero length and inv infinite; the zero vector then leads
  // to the 0 heading below instead of NaN.
  t = (std::isfinite(inv) && inv > 0.0f) ? t * inv : glm::vec3(0.0f);
  if (glm::dot(t, t) < 1e-6f) return 0.0f;
  const SurfaceFrame f = surface_frame(n);
  return std::atan2(glm::dot(t, f.north), glm::dot(t, f.east));
}

engine::Transform surface_transform_with_roll(const glm::dvec3& direction, const core::TerrainHeights& heights,
                                              float yaw, float half_width) {
  const glm::vec3 n = glm::normalize(glm::vec3(direction));
  const SurfaceFrame f = surface_frame(n);
  const glm::vec3 h = f.east * std::cos(yaw) + f.north * std::sin(yaw);
  // Local +Y to n, local +Z to H: columns X = n × H... (right-handed: X = Y × Z).
  const glm::vec3 x = glm::cross(n, h);
  const glm::quat base = glm::quat_cast(glm::mat3(x, n, h));
  engine::Transform t;
  const glm::dvec3 nd(n);
  if (!(half_width > 0.0f)) {
    const std::optional<float> hh = core::terrain_height_at(heights, nd);
    const double radius = core::PLANET_RADIUS + (hh ? std::max(static_cast<double>(*hh), 0.0) : 0.0);
    t.translation = nd * radius;
    t.rotation = base;
    return t;
  }
  const glm::dvec3 s(glm::normalize(glm::cross(n, h)));
  const glm::dvec3 pm = glm::normalize(core::PLANET_RADIUS * nd - static_cast<double>(half_width) * s);
  const glm::dvec3 pp = glm::normalize(core::PLANET_RADIUS * nd + static_cast<double>(half_width) * s);
  const float hm = ground(heights, pm);
  const float hp = ground(heights, pp);
  // A half width of 2 with heights 10 and 11 gives atan(0.25), about 0.245; heights 10 and 12
  // would give 0.46 and are held at 0.3.
  const float roll = std::clamp(std::atan((hp - hm) / (2.0f * half_width)), -0.3f, 0.3f);
  t.translation = nd * (core::PLANET_RADIUS + (static_cast<double>(hm) + static_cast<double>(hp)) / 2.0);
  // h is a world axis, so the roll multiplies from the left and acts after base; a positive roll
  // lifts the model's +X side, where hp was probed.
  t.rotation = glm::angleAxis(roll, h) * base;
  return t;
}

}  // namespace quarn::game::buildings
