#pragma once
// Whether a modal panel (settings, pause menu) covers the interface: written
// by the game flow each frame, read by every feature that must leave the
// pointer and the keys to the panel.

#include "quarn/engine/ecs.hpp"

namespace quarn::game {

struct UiModal {
  bool open = false;
  bool operator==(const UiModal&) const = default;
};

// Run condition: no modal panel is shown.
bool no_modal(engine::Res<UiModal> modal);

}  // namespace quarn::game
