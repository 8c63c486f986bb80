#pragma once
// Small geometry of the world operations: distances along the surface in
// planet units, the grids the world indexes by, and the local ground frame
// of a building. Pure functions.

#include <cmath>
#include <cstdint>

#include "quarn/core/cube.hpp"
#include "quarn/core/vec.hpp"
#include "quarn/server/nav/grid.hpp"
#include "quarn/server/nav/nav_context.hpp"

namespace quarn::server {

using core::Vec3d;

inline constexpr double kPlanet = core::PLANET_RADIUS;
// Radius of a town hall's zone and of a territory.
inline constexpr double kZoneRadius = 140.0;

inline Vec3d unit(const Vec3d& v) { return core::normalize_or_zero(v); }
// A position on the planet: finite and not the zero vector that a route of
// unusable points (non-finite, zero) leaves a unit at.
inline bool placed(const Vec3d& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && (v.x != 0.0 || v.y != 0.0 || v.z != 0.0);
}
// Surface distance between two positions (any length), planet units.
inline double surface_distance(const Vec3d& a, const Vec3d& b) {
  return core::angle_between(unit(a), unit(b)) * kPlanet;
}

// Cell of the 626-per-face-edge grid (buildings, felled trees, vein points).
inline std::uint64_t grid626_cell(const Vec3d& p) { return nav::point_grid_cell(p); }
inline std::uint64_t coarse_cell(const Vec3d& p) { return core::cell_id_at(p, nav::kCoarseN); }
inline std::uint64_t fine_cell(const Vec3d& p) { return core::cell_id_at(p, nav::kFineN); }
// One of the 384 view buckets (8 x 8 per face): face*64 + row*8 + column.
inline std::size_t view_bucket(const Vec3d& p) {
  const std::uint64_t c = core::cell_id_at(p, 8);
  return std::size_t{core::cell_face(c)} * 64 + core::cell_row(c) * 8 + core::cell_column(c);
}

// The point `d` planet units from unit vector n in direction theta of the
// tangent frame at n (theta 0 along t1).
inline Vec3d point_at_heading(const Vec3d& n, double theta, double d) {
  const core::TangentFrame f = core::tangent_frame(n);
  return unit(kPlanet * n + d * (std::cos(theta) * f.t1 + std::sin(theta) * f.t2));
}

}  // namespace quarn::server
