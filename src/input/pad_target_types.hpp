#pragma once
// What other features use of the gamepad crosshair: the own unit it sticks to
// and the radius selection being held.

#include <optional>

#include <glm/vec2.hpp>

#include "quarn/engine/entity.hpp"

namespace quarn::input {

struct PadTarget {
  std::optional<engine::Entity> unit;
  std::optional<glm::vec2> screen_pos;  // logical pixels, origin top left
};

struct PadRadius {
  float radius = 0.0f;  // logical pixels
  bool active = false;  // radius of 26 or more: the hold is a radius selection
  bool held = false;    // a select press begun in the gamepad scheme is held
};

// The set of the gamepad pointer's systems (the crosshair's snap and radius
// selection, added by the units); the UI focus runs after it.
struct PadPointerSet {};

}  // namespace quarn::input
