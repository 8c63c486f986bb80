/*
 * Builds the flat band mesh that lies on the planet around a centre direction. ring_segments picks
 * how finely the circle is cut, then build_ring_ribbon walks it once to place an inner and an
 * outer vertex per step and once more to join them with triangles, leaving out those that fall in
 * a gate. Nothing is kept between calls.
 */
#include "gameplay/borders/ring_ribbon.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "quarn/core/cube.hpp"
#include "quarn/core/saturate.hpp"
#include "quarn/core/terrain_probe.hpp"

namespace quarn::plugins::borders {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Shortest way round between two angles, so 0.1 and 2π − 0.1 are 0.2 apart and a gate at angle 0
// also opens the last segments of the ring.
double circular_distance(double a, double b) {
  double d = std::fmod(std::abs(a - b), kTwoPi);
  return d > std::numbers::pi ? kTwoPi - d : d;
}

}  // namespace

std::uint32_t ring_segments(double radius) {
  // Radius 40 gives 314.16, so 315 segments. The negated comparison below also catches NaN, which
  // must not reach the cast.
  const double n = std::ceil(kTwoPi * radius / 0.8);
  if (!(n >= kMinRingSegments)) return kMinRingSegments;
  return std::min(core::saturating_cast<std::uint32_t>(n), kMaxRingSegments);
}

engine::render::MeshData build_ring_ribbon(const core::Vec3d& centre, const core::TerrainHeights& heights, bool gates,
                                           double radius, float width, float gate_yaw) {
  engine::render::MeshData mesh;
  const double len = glm::length(centre);
  if (!(len > 0.0) || !std::isfinite(len) || !std::isfinite(radius) || !std::isfinite(width)) return mesh;
  const glm::dvec3 c = centre / len;
  // The helper axis changes near the poles of y, where the cross product with c would shrink
  // towards zero and could not be normalized.
  const glm::dvec3 h = std::abs(c.y) < 0.9 ? glm::dvec3(0, 1, 0) : glm::dvec3(1, 0, 0);
  const glm::dvec3 e1 = glm::normalize(glm::cross(h, c));
  const glm::dvec3 e2 = glm::cross(c, e1);
  const std::uint32_t n = ring_segments(radius);
  const bool any_heights = !heights.tiles.empty();
  mesh.vertices.reserve(2 * (n + 1));
  // Runs to n inclusive: the last pair repeats the first position so that uv0.x can end at 1.
  for (std::uint32_t i = 0; i <= n; ++i) {
    const double theta = kTwoPi * i / n;
    const glm::dvec3 d = std::cos(theta) * e1 + std::sin(theta) * e2;
    for (int s = 0; s < 2; ++s) {
      const double alpha = (radius + (s == 0 ? -0.5 : 0.5) * static_cast<double>(width)) / core::PLANET_RADIUS;
      const glm::dvec3 p = glm::normalize(std::cos(alpha) * c + std::sin(alpha) * d);
      double r = core::PLANET_RADIUS + 0.5;
      if (any_heights) {
        if (const std::optional<float> ht = core::terrain_height_at(heights, p)) {
          // Ground below zero counts as zero, so the band stays over sea level instead of
          // following the sea bed.
          r = std::max(static_cast<double>(*ht), 0.0) + 0.5 + core::PLANET_RADIUS;
        }
      }
      engine::render::Vertex v;
      v.position = glm::vec3(p * r);
      v.normal = glm::vec3(p);
      v.uv0 = {static_cast<float>(i) / static_cast<float>(n), static_cast<float>(s)};
      mesh.vertices.push_back(v);
    }
  }
  // Half a gate as an angle: three units of arc each side, 0.075 at radius 40. With 315 segments
  // and no yaw, seven segment starts fall within it at angle 0.
  const double gate_half = 3.0 / radius;
  mesh.indices.reserve(6 * n);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (gates) {
      const double theta = kTwoPi * i / n;
      bool open = false;
      for (int g = 0; g < 4 && !open; ++g) {
        open = circular_distance(theta, static_cast<double>(gate_yaw) + g * std::numbers::pi / 2.0) <= gate_half;
      }
      if (open) continue;
    }
    const std::uint32_t b = 2 * i;
    // Both triangles run counterclockwise seen from outside the planet.
    mesh.indices.insert(mesh.indices.end(), {b, b + 1, b + 2, b + 1, b + 3, b + 2});
  }
  mesh.aabb = engine::render::compute_aabb(mesh.vertices);
  return mesh;
}

}  // namespace quarn::plugins::borders
