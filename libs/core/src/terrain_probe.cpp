/*
 * Answers questions about the terrain in a direction from the planet's centre: its height, its
 * normal, the spot under the cursor and the transform for an object placed there. Normals, cursor
 * hits and transforms build on terrain_height_at(), and they treat missing or negative heights as
 * the sphere of PLANET_RADIUS.
 */
#include "quarn/core/terrain_probe.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include "quarn/core/saturate.hpp"

namespace quarn::core {
namespace {

double ground_radius(const TerrainHeights& heights, const Vec3d& d) {
  const auto h = terrain_height_at(heights, d);
  return PLANET_RADIUS + (h ? std::max(static_cast<double>(*h), 0.0) : 0.0);
}

// Solves t² + bt + c = 0, which has no leading factor and therefore needs a dir of unit length.
// The nearer root is tried first; from inside the sphere it is negative and the farther one is
// used. NaN ends in nullopt.
std::optional<Vec3d> hit_sphere(const Vec3d& o, const Vec3d& dir, double radius) {
  const double b = 2.0 * dot3(dir, o);
  const double c = dot3(o, o) - radius * radius;
  const double disc = b * b - 4.0 * c;
  if (disc < 0.0) return std::nullopt;
  double t = (-b - std::sqrt(disc)) * 0.5;
  if (!(t > 0.0)) t = (std::sqrt(disc) - b) * 0.5;
  if (!(t > 0.0)) return std::nullopt;
  return o + t * dir;
}

}  // namespace

std::optional<float> terrain_height_at(const TerrainHeights& heights, const Vec3d& d) {
  if (heights.tiles.empty()) return std::nullopt;
  const FaceUv f = dir_to_face_uv(d);
  // Searches from the finest level down, and the first tile found decides. The cap matters at the
  // face edge: u = 1 at level 10 gives 1024, one past the last column.
  for (int level = 10; level >= 0; --level) {
    const std::uint32_t n = 1u << level;
    const std::uint32_t x = std::min(saturating_cast<std::uint32_t>(f.u * n), n - 1);
    const std::uint32_t y = std::min(saturating_cast<std::uint32_t>(f.v * n), n - 1);
    const TileKey key{x, y, f.face, static_cast<std::uint8_t>(level)};
    if (auto it = heights.tiles.find(key); it != heights.tiles.end()) return sample_tile_height(it->second, key, d);
  }
  return std::nullopt;
}

Vec3f terrain_normal_at(const TerrainHeights& heights, const Vec3d& d) {
  const Vec3d n = normalize_or_zero(d);
  const TangentFrame tf = tangent_frame(n);
  const Vec3d a = normalize_or_zero(n + 0.0012 * tf.t1);
  const Vec3d b = normalize_or_zero(n + 0.0012 * tf.t2);
  const Vec3d p0 = n * ground_radius(heights, n);
  const Vec3d pa = a * ground_radius(heights, a);
  const Vec3d pb = b * ground_radius(heights, b);
  // The normal of the triangle formed by the point and two neighbours a small step along each
  // tangent axis. It is flipped if it points into the planet, and a degenerate triangle falls back
  // to the radial direction.
  Vec3d c = cross3(pa - p0, pb - p0);
  if (dot3(c, c) > 1e-9) {
    c = c / length3(c);
    if (dot3(c, n) < 0.0) c = -c;
  } else {
    c = n;
  }
  return Vec3f(c);
}

std::optional<Vec3d> cursor_planet_hit(const std::optional<CameraRay>& ray, const TerrainHeights& heights) {
  if (!ray) return std::nullopt;
  const Vec3d o(ray->origin);
  const Vec3d dir = normalize_or_zero(Vec3d(ray->direction));
  auto hit = hit_sphere(o, dir, PLANET_RADIUS);
  if (!hit) return std::nullopt;
  Vec3d p = normalize_or_zero(*hit);
  double r = ground_radius(heights, p);
  double prev = PLANET_RADIUS;
  // The ground radius depends on the spot and the spot on the radius, so the ray is cut again with
  // a sphere of the latest ground radius until that changes by less than 0.05 m, for at most seven
  // rounds.
  for (int k = 0; k < 7 && std::fabs(r - prev) >= 0.05; ++k) {
    prev = r;
    if (auto h = hit_sphere(o, dir, r)) p = normalize_or_zero(*h);
    r = ground_radius(heights, p);
  }
  if (auto h = hit_sphere(o, dir, r)) p = normalize_or_zero(*h);
  return p / std::max(length3(p), 1e-12);
}

// The rotation turns the local -z axis towards direction. direction must not be zero or parallel
// to up, since the cross product would then have no length to normalize.
glm::quat look_to_rotation(const Vec3f& direction, const Vec3f& up) {
  const Vec3f back = -glm::normalize(direction);
  const Vec3f right = glm::normalize(glm::cross(up, back));
  const Vec3f true_up = glm::cross(back, right);
  return glm::quat_cast(glm::mat3(right, true_up, back));
}

SurfaceTransform surface_transform_at(const Vec3d& d, std::optional<Vec3f> facing, const TerrainHeights& heights,
                                      float scale) {
  const Vec3f up(d);
  const auto h = terrain_height_at(heights, d);
  Vec3f forward(0.0f);
  if (facing) {
    // Only the part of facing along the ground counts; if nothing is left of it, the default below
    // takes over.
    const Vec3f w = normalize_or_zero(*facing - glm::dot(*facing, up) * up);
    if (glm::dot(w, w) > 0.0f) forward = w;
  }
  if (glm::dot(forward, forward) == 0.0f) {
    // Builds some tangent for any unit up. Giving sigma the sign of up.z keeps the divisor at a
    // magnitude of 1 or more; up = (0, 0, 1) gives k = -0.5 and forward = (0, 1, 0).
    const float sigma = std::isnan(up.z) ? up.z : std::copysign(1.0f, up.z);
    const float k = -1.0f / (sigma + up.z);
    forward = {up.x * up.y * k, sigma + up.y * up.y * k, -up.y};
  }
  const float radius = static_cast<float>(PLANET_RADIUS) + (h ? std::max(*h, 0.0f) : 0.0f);
  // Negating forward makes the local +z axis point along it.
  return {up * radius, look_to_rotation(-forward, up), Vec3f(scale)};
}

}  // namespace quarn::core
