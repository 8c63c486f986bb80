#pragma once
// The pause menu's types, shared with the widgets that build its buttons.

#include <cstdint>

namespace quarn::game::pause {

enum class PauseAction : std::uint8_t { Resume, Settings, MainMenu, Quit };

struct PauseMenu {
  bool open = false;
  bool settings = false;  // the settings panel shows instead of the buttons
};

// On the menu's root node.
struct PauseUi {};

}  // namespace quarn::game::pause
