#pragma once
// The surface frame every building, ghost and capital ghost stands in: up is
// the direction from the planet's centre, east E = normalize(ref × up) with
// ref = +Y (or +X within about 26° of a pole), north N = up × E. A yaw θ turns
// the model's +Z from E toward N. Pure functions; no allocation.

#include <optional>

#include <glm/glm.hpp>

#include "quarn/core/cube.hpp"
#include "quarn/core/terrain_heights.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::game::buildings {


struct SurfaceFrame {
  glm::vec3 east;
  glm::vec3 north;
};
SurfaceFrame surface_frame(const glm::vec3& n);

// The yaw that turns a model at `position` to face `point` (0 straight above).
float heading_toward_point(const glm::dvec3& position, const glm::vec3& point);

// Upright on the rendered terrain at `direction` with `yaw`; with a positive
// half width, rolled about the heading to follow the ground across its width.
engine::Transform surface_transform_with_roll(const glm::dvec3& direction, const core::TerrainHeights& heights,
                                              float yaw, float half_width);

}  // namespace quarn::game::buildings
