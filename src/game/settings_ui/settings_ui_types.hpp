#pragma once
// What the menus use of the settings screen: the host it fills, its page and
// the message it writes when the player closes it.

#include <cstdint>

namespace quarn::game::settings_ui {

// A container the settings screen fills: 1 in the main menu's Settings state, 0 in the pause menu.
struct SettingsPanel {
  std::uint8_t host = 1;
};

struct SettingsPage {
  std::uint8_t page = 0;  // 0 is the first page
};

struct SettingsClosed {};

}  // namespace quarn::game::settings_ui
