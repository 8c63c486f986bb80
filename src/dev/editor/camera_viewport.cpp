/*
 * Converts between the panel rectangle in GUI points and the scene camera's viewport in physical
 * pixels. set_camera_viewport goes from points to pixels through viewport_for_rect and stores the
 * result on the camera; scene_viewport goes back by dividing the stored viewport by the window's
 * scale. Both find their window and camera through the two lookup functions, which answer only
 * when there is a single match. When a window, camera or valid rectangle is lacking, the stored
 * viewport stays untouched.
 */
#include "dev/editor/camera_viewport.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dev/editor/editor_state.hpp"
#include "dev/editor/orbit.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::plugins::editor {
using engine::Entity;
using engine::World;

namespace {

// Truncated towards zero into 0…2^32−1.
std::uint32_t to_pixels(double v) {
  // The negated test also sends NaN to 0. Converting a NaN or out-of-range double to an integer is
  // undefined, so both ends are handled before the cast.
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

}  // namespace

const engine::Window* primary_window(World& world) {
  const engine::Window* found = nullptr;
  int n = 0;
  for (const engine::Window& w : world.query<engine::Window, engine::With<engine::PrimaryWindow>>()) {
    found = &w;
    ++n;
  }
  // With two or more matches there is no telling which is meant, so the answer is the same as for
  // none.
  return n == 1 ? found : nullptr;
}

std::optional<engine::render::ViewRect> viewport_for_rect(const Rect& rect, float scale, glm::uvec2 window) {
  // NaN would pass the size tests below, since comparisons with it are false.
  if (!std::isfinite(rect.min.x) || !std::isfinite(rect.min.y) || !std::isfinite(rect.max.x) ||
      !std::isfinite(rect.max.y) || !std::isfinite(scale))
    return std::nullopt;
  const double width = double(rect.max.x) - rect.min.x, height = double(rect.max.y) - rect.min.y;
  if (width < 1.0 || height < 1.0) return std::nullopt;
  const double s = scale;
  // A panel from (10.5, 20) to (410.5, 320) at scale 1.5 gives position (15, 30) and size 600 by
  // 450, so the window must be at least 615 by 480.
  const std::uint32_t x = to_pixels(std::max(rect.min.x * s, 0.0)), y = to_pixels(std::max(rect.min.y * s, 0.0));
  const std::uint32_t w = to_pixels(std::max(width * s, 1.0)), h = to_pixels(std::max(height * s, 1.0));
  // One point at scale 1 passes the test in points but is a single pixel; a zero or negative scale
  // also ends up here with size 1.
  if (w < 2 || h < 2) return std::nullopt;
  // The sums are made in 64 bits, as 32 bits could wrap round and seem to fit.
  if (std::uint64_t{x} + w > window.x || std::uint64_t{y} + h > window.y) return std::nullopt;
  return engine::render::ViewRect{{x, y}, {w, h}};
}

std::optional<Entity> scene_camera_entity(World& world) {
  std::optional<Entity> found;
  int n = 0;
  for (Entity e : world.query<Entity, engine::With<SceneCam>, engine::With<engine::render::Camera3d>>()) {
    found = e;
    ++n;
  }
  return n == 1 ? found : std::nullopt;
}

void set_camera_viewport(World& world) {
  const engine::Window* window = primary_window(world);
  const auto camera = scene_camera_entity(world);
  if (!window || !camera) return;
  const auto view = viewport_for_rect(world.resource<EditorUi>().viewport_rect, window->scale_factor(),
                                      {window->resolution.physical_width, window->resolution.physical_height});
  if (!view) return;
  auto* cam = world.get_mut<engine::render::Camera3d>(*camera);
  if (cam && cam->viewport != view) cam->viewport = view;
}

Rect scene_viewport(World& world) {
  const engine::Window* window = primary_window(world);
  if (!window) return Rect{};
  const Rect whole{{0.0f, 0.0f}, {window->width(), window->height()}};
  const auto camera = scene_camera_entity(world);
  const auto* cam = camera ? world.get<engine::render::Camera3d>(*camera) : nullptr;
  if (!cam || !cam->viewport) return whole;
  // A scale of zero or less counts as 1, which avoids dividing by zero. Pixels were truncated on
  // the way in, so a left edge of 10.5 points at scale 1.5 comes back as 10.
  const float s = window->scale_factor() > 0.0f ? window->scale_factor() : 1.0f;
  const glm::vec2 lo = glm::vec2(cam->viewport->position) / s, size = glm::vec2(cam->viewport->size) / s;
  return Rect{lo, lo + size};
}

}  // namespace quarn::plugins::editor
