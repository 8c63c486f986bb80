#pragma once
// The editor's keyboard and mouse: hotkeys, the modal transform, the orbit
// camera and picking a part with a click in the viewport.

#include <optional>

#include <glm/vec2.hpp>

#include "dev/editor/dock.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/input.hpp"

namespace quarn::plugins::editor {

// Left Super, right Super or left Control (right Control does not count).
bool command_held(const engine::ButtonInput<engine::KeyCode>& keys);

void hotkeys(engine::World& world);
void modal_transform(engine::World& world);
void orbit_camera(engine::World& world);
// A click (press and release within 4 px) in the hovered viewport selects the
// nearest part above the mesh under the pointer.
void pick_part(engine::World& world);

}  // namespace quarn::plugins::editor
