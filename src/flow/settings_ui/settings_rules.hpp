#pragma once
// What the settings screen's buttons do to the settings and what its value
// texts read, as plain functions over the records (the systems apply them).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flow/settings_ui/settings_ui_types.hpp"
#include "input/config.hpp"
#include "settings/settings.hpp"

namespace quarn::game::settings_ui {

// One step of a stepper, snapped to its grid and clamped to its range.
float step_volume(float value, int delta);     // 0–1 by 0.1
float step_ui_scale(float value, int delta);   // 0.6–2.5 by 0.05
float step_control(std::uint8_t index, float value, int delta);  // speeds 0.25–3 by 0.25, dead zone, smoothing

std::uint8_t& knob_level(net::GraphicsConfig& graphics, std::uint8_t knob);
std::string_view knob_label(std::uint8_t knob);
std::string_view knob_level_name(std::uint8_t knob, std::uint8_t level);

using Resolution = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
std::vector<Resolution> resolution_choices(std::uint32_t monitor_width, std::uint32_t monitor_height);
// The entry showing the current resolution: 0 ("Native") when none matches.
std::size_t resolution_index(const ResolutionChoices& choices, const Resolution& current);

std::string_view choice_label(ChoiceKind kind);
// The options of a drop-down, in index order.
std::vector<std::string> option_texts(ChoiceKind kind, const ResolutionChoices& choices);
std::string choice_value_text(ChoiceKind kind, const net::Settings& settings, const ResolutionChoices& choices);
// The option marked as current, if any (none for a Custom preset).
std::optional<std::uint8_t> current_option(ChoiceKind kind, const net::Settings& settings,
                                           const ResolutionChoices& choices);

std::string control_value_text(std::uint8_t index, const net::ControlsConfig& controls);
std::string volume_text(float volume);

// The binding box: "KB  W / ↑", "PAD  ✕", or "—" for none.
std::string binding_box_text(const input::Bindings& bindings, input::InputAction action, std::uint8_t slot,
                             input::GlyphStyle glyphs);
// The next action after `from` (in listing order) that shares a binding of the
// slot's class with `action`; start with no `from`.
std::optional<input::InputAction> next_conflicting_action(const input::Bindings& bindings, input::InputAction action,
                                                          std::uint8_t slot,
                                                          std::optional<input::InputAction> from = std::nullopt);

// What a pressed settings button did.
struct ActionResult {
  bool save = false;        // the settings changed: write them
  bool closed = false;      // Back on the main page: SettingsClosed
  bool bindings = false;    // Bindings changed
};
struct ActionTarget {
  net::Settings& settings;
  input::Bindings& bindings;
  OpenChoice& open;
  SettingsPage& page;
  Rebinding& rebinding;
  const ResolutionChoices& choices;
  float now = 0.0f;
  net::GraphicsPreset recommended = net::GraphicsPreset::Medium;  // what "Use recommended" applies
};
ActionResult apply_settings_action(const SettingsAction& action, ActionTarget target);

}  // namespace quarn::game::settings_ui
