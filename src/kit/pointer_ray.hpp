#pragma once
// The pointer as something the world can be tested against: the camera's ray
// through it, and whether such a ray passes near a segment (a unit's body, a
// building's axis).

#include <optional>

#include <glm/vec3.hpp>

#include "input/input_state.hpp"
#include "quarn/core/terrain_probe.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::plugins::hud {

using CameraQuery = engine::Query<engine::render::Camera3d, engine::GlobalTransform>;
using WindowQuery = engine::Query<engine::Window, engine::With<engine::PrimaryWindow>>;

// The world ray (unit direction) of the first camera through the pointer; none
// without a valid pointer, a camera, a window or a ray the camera can make.
std::optional<core::CameraRay> cursor_ray(const input::InputState& input, CameraQuery& cameras,
                                          WindowQuery& windows);
// The same read from a world: its InputState, first 3D camera and primary
// window. The one way a feature turns the pointer into a world ray.
std::optional<core::CameraRay> cursor_ray(engine::World& world);
// The same from a camera and a viewport size in logical pixels.
std::optional<core::CameraRay> camera_pointer_ray(const engine::render::Camera3d& camera,
                                                  const engine::GlobalTransform& at, glm::vec2 viewport,
                                                  glm::vec2 pointer);

// The length of ray the segment test looks along.
inline constexpr float kRayTestLength = 100000.0f;

struct SegmentHit {
  bool hit = false;
  float s = 0.0f;  // where along the tested length the ray comes closest, in [0, 1]
};
// The ray as the segment origin .. origin + 100000 * direction against a..b:
// hit when their closest points are at most r apart. A (near) zero direction
// never hits.
SegmentHit ray_near_segment(glm::vec3 origin, glm::vec3 direction, glm::vec3 a, glm::vec3 b, float r);

}  // namespace quarn::plugins::hud
