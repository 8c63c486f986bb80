#pragma once
// Probes of the rendered ground for everything that stands on it: height and
// normal at a direction, the ground point under the cursor's ray, and the
// transform that puts an object upright on the ground. Read TerrainHeights
// only; main thread, no allocation. Heights below sea level are lifted to it.

#include <optional>

#include <glm/gtc/quaternion.hpp>

#include "quarn/core/terrain_heights.hpp"
#include "quarn/core/vec.hpp"

namespace quarn::core {

// The finest loaded tile (levels 10 down to 0) covering d answers.
std::optional<float> terrain_height_at(const TerrainHeights& heights, const Vec3d& d);
Vec3f terrain_normal_at(const TerrainHeights& heights, const Vec3d& d);

// A world-space ray of the camera through a window position, as the engine gives it.
struct CameraRay {
  Vec3f origin;
  Vec3f direction;
};
// The unit direction of the ground under the ray; nullopt without a ray or
// when the ray misses the sea-level sphere.
std::optional<Vec3d> cursor_planet_hit(const std::optional<CameraRay>& ray, const TerrainHeights& heights);

struct SurfaceTransform {
  Vec3f translation{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  Vec3f scale{1.0f};
};
// Local +Y along d, local +Z toward `facing` projected onto the ground plane.
SurfaceTransform surface_transform_at(const Vec3d& d, std::optional<Vec3f> facing, const TerrainHeights& heights,
                                      float scale);

// The rotation whose local -Z looks along `direction` with local +Y toward `up`.
glm::quat look_to_rotation(const Vec3f& direction, const Vec3f& up);

}  // namespace quarn::core
