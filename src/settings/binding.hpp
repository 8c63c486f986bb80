#pragma once
// One input binding (a key, a mouse button, a wheel direction, a gamepad
// button or stick direction) and its settings-file token: the tokens are what
// "settings.json" stores in the `bindings` map of the controls block and what
// the console's bind command reads.
//
// binding_to_token writes the canonical token ("KeyW", "MouseBack",
// "WheelUp", "PadSouth", "PadLeftStickY+"); parse_binding reads those and the
// friendlier spellings players type ("w", "esc", "lmb", "lb"), case-blind.
// Every token the writer makes reads back to the same binding.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/engine/input.hpp"

namespace quarn::input {

enum class WheelDirection : std::uint8_t { Up, Down };

enum class PadButton : std::uint8_t {
  South, East, North, West, C, Z,
  LeftShoulder, LeftTrigger, RightShoulder, RightTrigger,
  Select, Start, Mode, LeftStick, RightStick,
  DPadUp, DPadDown, DPadLeft, DPadRight,
  Other,
};

enum class PadAxis : std::uint8_t { LeftStickX, LeftStickY, LeftZ, RightStickX, RightStickY, RightZ, Other };

struct InputBinding {
  enum class Kind : std::uint8_t { Key, Mouse, Wheel, PadButton, PadAxis };
  Kind kind = Kind::Key;
  engine::KeyCode key = engine::KeyCode::Unidentified;
  engine::MouseButton mouse = engine::MouseButton::Left;
  WheelDirection wheel = WheelDirection::Up;
  PadButton pad_button = PadButton::South;
  PadAxis axis = PadAxis::LeftStickX;
  bool negative = false;       // PadAxis: the negative direction (left, down)
  std::uint16_t other = 0;     // the number of an "other" mouse button, pad button or axis

  static InputBinding key_of(engine::KeyCode k) { return {.kind = Kind::Key, .key = k}; }
  static InputBinding mouse_of(engine::MouseButton b, std::uint16_t other = 0) {
    return {.kind = Kind::Mouse, .mouse = b, .other = other};
  }
  static InputBinding wheel_of(WheelDirection d) { return {.kind = Kind::Wheel, .wheel = d}; }
  static InputBinding pad_of(PadButton b, std::uint16_t other = 0) {
    return {.kind = Kind::PadButton, .pad_button = b, .other = other};
  }
  static InputBinding axis_of(PadAxis a, bool negative, std::uint16_t other = 0) {
    return {.kind = Kind::PadAxis, .axis = a, .negative = negative, .other = other};
  }
  bool is_gamepad() const { return kind == Kind::PadButton || kind == Kind::PadAxis; }
  bool operator==(const InputBinding& o) const;
};

std::string binding_to_token(const InputBinding& binding);
std::optional<InputBinding> parse_binding(std::string_view token);
// The key table's label of a key ("W", "Esc", "↑"); a key outside the table shows its name.
std::string key_label(engine::KeyCode key);
// The gamepad words players type ("a", "cross", "lb", "start", "dpadup"), already lower case.
std::optional<PadButton> parse_pad_button(std::string_view lowered);

}  // namespace quarn::input
