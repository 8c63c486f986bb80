#pragma once
// The scene camera confined to the Viewport panel: the panel's rectangle (GUI
// points) becomes the camera's viewport on the window (physical pixels), and
// the pointer tools measure against where the camera really draws.

#include <optional>

#include <glm/vec2.hpp>

#include "dev/editor/dock.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/scene.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::plugins::editor {

// The viewport for a panel rectangle at `scale` physical pixels per point in a
// window of `window` physical pixels; none when the rectangle is empty, not
// finite, under 1 point or 2 pixels, or reaches past the window (the camera
// then keeps the viewport it has).
std::optional<engine::render::ViewRect> viewport_for_rect(const Rect& rect, float scale, glm::uvec2 window);

// After the update: the scene camera's viewport follows the Viewport panel.
void set_camera_viewport(engine::World& world);

// Where the scene camera draws, in GUI points of the window: its viewport, or
// the whole window before it has one.
Rect scene_viewport(engine::World& world);

// The primary window, when there is exactly one.
const engine::Window* primary_window(engine::World& world);

// The scene camera (one entity with SceneCam), when there is exactly one.
std::optional<engine::Entity> scene_camera_entity(engine::World& world);

}  // namespace quarn::plugins::editor
