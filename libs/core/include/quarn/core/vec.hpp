#pragma once
// Vector types of the world model. Vec3d carries every position and direction
// shared by client and server; Vec3f is the engine's precision.

#include <algorithm>
#include <array>
#include <cmath>

#include <glm/vec3.hpp>

namespace quarn::core {

using Vec3d = glm::dvec3;
using Vec3f = glm::vec3;
using Quat = std::array<float, 4>;  // a rotation as stored: x, y, z, w

// Dot and cross products written out so that the order of operations (and so
// every rounding) is fixed on every build.
inline double dot3(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3d cross3(const Vec3d& a, const Vec3d& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length3(const Vec3d& v) { return std::sqrt(dot3(v, v)); }

// Great-circle angle in radians between two unit vectors; the dot product is
// clamped so rounding just past +-1 still gives 0 or pi.
inline double angle_between(const Vec3d& a, const Vec3d& b) { return std::acos(std::clamp(dot3(a, b), -1.0, 1.0)); }

// Divides by the length only when its reciprocal is finite and positive;
// otherwise gives the zero vector (a zero or non-finite input).
inline Vec3d normalize_or_zero(const Vec3d& v) {
  const double inv = 1.0 / length3(v);
  if (std::isfinite(inv) && inv > 0.0) return v * inv;
  return Vec3d(0.0);
}

inline Vec3f normalize_or_zero(const Vec3f& v) {
  const float inv = 1.0f / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (std::isfinite(inv) && inv > 0.0f) return v * inv;
  return Vec3f(0.0f);
}

}  // namespace quarn::core
