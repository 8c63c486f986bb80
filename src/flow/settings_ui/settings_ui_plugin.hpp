#pragma once
// SettingsUiPlugin: the settings panel that the main menu and the pause menu
// host. While a panel exists, each frame: rebuild the page when it changed,
// carry out pressed buttons (saving the settings after every change), take a
// pending rebinding capture, then refresh the value texts and drop-downs.

#include <optional>

#include "flow/settings_ui/settings_ui_types.hpp"
#include "input/config.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/input.hpp"

namespace quarn::game::settings_ui {

// What a capture takes this frame, if anything (Escape is the caller's).
struct CaptureInput {
  const engine::ButtonInput<engine::KeyCode>* keys = nullptr;
  const engine::ButtonInput<engine::MouseButton>* mouse = nullptr;
  const engine::Gamepads* pads = nullptr;
  float wheel = 0.0f;
  float since_start = 0.0f;  // seconds since the capture began
};
std::optional<input::InputBinding> captured_binding(std::uint8_t slot, const CaptureInput& in);

bool panel_open(engine::Query<engine::Entity, engine::With<SettingsPanel>> panels);

struct SettingsUiPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::game::settings_ui
