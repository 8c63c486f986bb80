#pragma once
// The settings screen's vocabulary: the host panel, its page, the drop-down
// choices, the button actions and the value-text tags, the list of
// resolutions and the pending rebinding capture.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "input/input_state.hpp"

namespace quarn::game::settings_ui {

// A container the settings screen fills: 1 in the main menu's Settings state
// (with the player-name field), 0 in the pause menu.
struct SettingsPanel {
  std::uint8_t host = 1;
};

enum class Page : std::uint8_t { Main, Graphics, Audio, Controls };

struct SettingsPage {
  std::uint8_t page = 0;  // a Page value; 0 is the main page
};

struct SettingsClosed {};

enum class ChoiceKind : std::uint8_t { Preset, AntiAliasing, DisplayMode, Resolution, InputScheme, Glyphs };
inline constexpr std::uint8_t kNoChoice = 255;

// The drop-down that is open, or kNoChoice.
struct OpenChoice {
  std::uint8_t kind = kNoChoice;
};

struct OptionRow {
  ChoiceKind kind = ChoiceKind::Preset;
  std::uint8_t index = 0;
};

// "Native" (none) first, then the common sizes that fit the largest monitor.
struct ResolutionChoices {
  std::vector<std::optional<std::pair<std::uint32_t, std::uint32_t>>> entries;
};

struct ScrollArea {};

struct SettingsAction {
  enum class Tag : std::uint8_t {
    Quality, ToggleFlag, ToggleChoice, Choose, Volume, UiScale, UseRecommended, ToggleControlFlag, ControlValue,
    Rebind, ResetAction, ResetAllBindings, Page, Back,
  };
  Tag tag = Tag::Back;
  std::int8_t a = 0;  // delta, flag, kind, option index, action or page (by tag)
  std::uint8_t b = 0; // knob, which, value index, kind or slot (by tag)
};

// Value texts, each with what it shows.
struct KnobValue { std::uint8_t knob = 0; };
struct FlagValue { std::uint8_t flag = 0; };
struct ChoiceValue { ChoiceKind kind = ChoiceKind::Preset; };
struct VolumeValue { std::uint8_t which = 0; };
struct UiScaleValue {};
struct RecommendedText {};
struct ControlFlagValue { std::uint8_t flag = 0; };
struct ControlValueText { std::uint8_t index = 0; };
struct BindingValue {
  input::InputAction action = input::InputAction::PanForward;
  std::uint8_t slot = 0;  // 0 keyboard and mouse, 1 gamepad
};

// The settings screen's systems in Update. The console reads the frame's keys
// before them: while a box waits for its key the console leaves the keys alone,
// so the key the capture takes never types into it or toggles it.
struct SettingsSystems {};

// A binding box waiting for its key or button.
struct Rebinding {
  float started_at = 0.0f;
  std::optional<input::InputAction> action;
  std::uint8_t slot = 0;
  bool owns_wheel = false;  // this frame began with a capture pending: the wheel is its
};

}  // namespace quarn::game::settings_ui
