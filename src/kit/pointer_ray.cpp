/*
 * Turns the pointer into a world ray and tests a ray against a segment with a radius. The world
 * overload of cursor_ray gathers input and queries, the query overload picks the first camera and
 * window, and camera_pointer_ray does the geometry; a missing piece at any of these stages ends in
 * nullopt. ray_near_segment keeps no state and compares the closest points of two segments.
 */
#include "kit/pointer_ray.hpp"

#include <algorithm>
#include <cmath>

#include <glm/glm.hpp>

namespace quarn::plugins::hud {

std::optional<core::CameraRay> camera_pointer_ray(const engine::render::Camera3d& camera,
                                                  const engine::GlobalTransform& at, glm::vec2 viewport,
                                                  glm::vec2 pointer) {
  engine::render::Camera c = camera.camera;
  // Relative to the camera's own position, so the unprojection works with small floats; the
  // translation is added back below in doubles.
  c.world_from_view = at.matrix_relative_to(at.translation);
  const auto ray = engine::render::viewport_to_world(c, viewport, pointer);
  if (!ray) return std::nullopt;
  const glm::dvec3 origin = at.translation + glm::dvec3(ray->origin);
  const glm::vec3 dir = glm::normalize(ray->direction);
  // Normalizing a zero-length direction gives NaN, which must not reach the callers.
  if (!std::isfinite(dir.x) || !std::isfinite(dir.y) || !std::isfinite(dir.z)) return std::nullopt;
  return core::CameraRay{glm::vec3(origin), dir};
}

std::optional<core::CameraRay> cursor_ray(const input::InputState& input, CameraQuery& cameras,
                                          WindowQuery& windows) {
  if (!input.pointer_valid) return std::nullopt;
  auto cam = cameras.first();
  auto window = windows.first();
  if (!cam || !window) return std::nullopt;
  const auto& [camera, at] = *cam;
  const engine::Window& w = *window;
  return camera_pointer_ray(camera, at, glm::vec2(w.width(), w.height()), input.pointer);
}

std::optional<core::CameraRay> cursor_ray(engine::World& world) {
  const auto* input = world.get_resource<input::InputState>();
  if (!input) return std::nullopt;
  auto cameras = world.query<engine::render::Camera3d, engine::GlobalTransform>();
  auto windows = world.query<engine::Window, engine::With<engine::PrimaryWindow>>();
  return cursor_ray(*input, cameras, windows);
}

SegmentHit ray_near_segment(glm::vec3 origin, glm::vec3 direction, glm::vec3 a_end, glm::vec3 b_end, float r) {
  const glm::vec3 D = direction * kRayTestLength;
  const float a = glm::dot(D, D);
  // Written as a negated comparison so that a NaN length is refused too.
  if (!(a > 1e-6f)) return {};
  const glm::vec3 d = b_end - a_end;
  const glm::vec3 w = origin - a_end;
  const float e = glm::dot(d, d);
  const float f = glm::dot(d, w);
  const float c = glm::dot(D, w);
  float s = 0.0f, t = 0.0f;
  if (e <= 1e-6f) {
    s = std::clamp(-c / a, 0.0f, 1.0f);
  } else {
    const float b = glm::dot(D, d);
    const float den = a * e - b * b;
    // Parallel lines make den 0, so s starts at 0 and t decides. For the x axis against x =
    // 10..30, t = -200 / 400 = -0.5, which is clamped to 0 below, and s becomes 10 / 100000.
    s = std::abs(den) > 1e-6f ? std::clamp((b * f - c * e) / den, 0.0f, 1.0f) : 0.0f;
    t = (b * s + f) / e;
    // Once t is clamped to an end, the old s no longer fits and is solved again for that end
    // point.
    if (t < 0.0f) {
      t = 0.0f;
      s = std::clamp(-c / a, 0.0f, 1.0f);
    } else if (t > 1.0f) {
      t = 1.0f;
      s = std::clamp((b - c) / a, 0.0f, 1.0f);
    }
  }
  const glm::vec3 P = origin + D * s;
  const glm::vec3 Q = a_end + d * t;
  const glm::vec3 gap = P - Q;
  return {r * r >= glm::dot(gap, gap), s};
}

}  // namespace quarn::plugins::hud
