#pragma once
// Keyboard, mouse and gamepad state, sampled once per frame.
//
// Device events arrive as messages (KeyboardInput, MouseButtonInput, MouseMotion,
// MouseWheel, Gamepad* ...), written by the window backend or, headless, by tests.
// The systems of set InputSystems (PreUpdate) fold this frame's messages into
// ButtonInput<KeyCode>, ButtonInput<MouseButton>, the accumulated motion and
// scroll, and Gamepads. Game input code runs after InputSystems.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec2.hpp>

#include "quarn/engine/entity.hpp"

namespace quarn::engine {

class App;

enum class ButtonState : std::uint8_t { Pressed, Released };

// Physical keys by their W3C `code` names (key_code_name gives "KeyW", "F13", ...).
enum class KeyCode : std::uint16_t {
  Unidentified,
  Backquote, Backslash, BracketLeft, BracketRight, Comma,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  Equal, IntlBackslash, IntlRo, IntlYen,
  KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
  KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
  Minus, Period, Quote, Semicolon, Slash,
  AltLeft, AltRight, Backspace, CapsLock, ContextMenu, ControlLeft, ControlRight, Enter,
  SuperLeft, SuperRight, ShiftLeft, ShiftRight, Space, Tab,
  Delete, End, Help, Home, Insert, PageDown, PageUp,
  ArrowDown, ArrowLeft, ArrowRight, ArrowUp,
  NumLock, Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
  NumpadAdd, NumpadComma, NumpadDecimal, NumpadDivide, NumpadEnter, NumpadEqual, NumpadMultiply, NumpadSubtract,
  Escape, PrintScreen, ScrollLock, Pause,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
  AudioVolumeDown, AudioVolumeMute, AudioVolumeUp,
  MediaPlayPause, MediaStop, MediaTrackNext, MediaTrackPrevious,
};

std::string_view key_code_name(KeyCode code);
std::optional<KeyCode> key_code_from_name(std::string_view name);

enum class NamedKey : std::uint8_t {
  Space, Backspace, Enter, Escape, Tab, Delete, Insert, Home, End, PageUp, PageDown,
  ArrowUp, ArrowDown, ArrowLeft, ArrowRight, Shift, Control, Alt, Super, CapsLock,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, Other,
};

// The logical key: the character the layout produced, or a named key.
struct Key {
  enum class Kind : std::uint8_t { Character, Named, Unidentified };
  Kind kind = Kind::Unidentified;
  std::string text;  // Character: the produced text
  NamedKey named = NamedKey::Other;

  static Key character(std::string t) { return {Kind::Character, std::move(t), NamedKey::Other}; }
  static Key named_key(NamedKey n) { return {Kind::Named, {}, n}; }
  bool operator==(const Key&) const = default;
};

// Modifier keys held when a key event happened (KeyboardInput::mods), either side.
inline constexpr std::uint8_t kModShift = 1;
inline constexpr std::uint8_t kModCtrl = 2;
inline constexpr std::uint8_t kModAlt = 4;
inline constexpr std::uint8_t kModSuper = 8;

struct KeyboardInput {
  KeyCode key_code = KeyCode::Unidentified;
  std::uint32_t native_code = 0;  // the platform scancode, for unidentified keys
  Key logical_key;
  ButtonState state = ButtonState::Pressed;
  bool repeat = false;
  Entity window;
  std::uint8_t mods = 0;  // kMod* bits
};

// A key pressed with Ctrl or Super held is a shortcut: its logical key still
// names the letter (Ctrl+A reports "a"), but a text field types nothing for it.
inline bool is_shortcut(const KeyboardInput& k) { return (k.mods & (kModCtrl | kModSuper)) != 0; }

// Text entry. While `active` the window backend delivers typed text and lets
// an input method compose it (its candidate window near `caret`, logical
// pixels of the primary window); while off, letter keys are plain keys that
// no input method can take. Off at start; game code turns it on while a text
// field holds the keyboard.
struct TextInput {
  bool active = false;
  std::optional<glm::vec2> caret;
  bool operator==(const TextInput&) const = default;
};

enum class MouseButton : std::uint16_t { Left, Right, Middle, Back, Forward, Other };

struct MouseButtonInput {
  MouseButton button = MouseButton::Left;
  std::uint8_t other_index = 0;  // the platform's button number for Other
  ButtonState state = ButtonState::Pressed;
  Entity window;
};

// The buttons of MouseButton below Other, as bits (bit i: button i).
inline constexpr std::size_t kMouseButtonBits = 5;
inline constexpr std::uint8_t mouse_button_bit(MouseButton b) {
  return b < MouseButton::Other ? std::uint8_t(1u << static_cast<unsigned>(b)) : std::uint8_t(0);
}

// Raw device motion, not window-relative, with the buttons held while it
// happened: at a few frames a second a press and the motion around it fall in
// one frame, and only the motion after the press drags.
struct MouseMotion {
  glm::vec2 delta{0.0f};
  std::uint8_t held = 0;  // mouse_button_bit of each button held
};

enum class MouseScrollUnit : std::uint8_t { Line, Pixel };

// y positive is wheel up.
struct MouseWheel {
  MouseScrollUnit unit = MouseScrollUnit::Line;
  float x = 0.0f;
  float y = 0.0f;
  Entity window;
};

struct CursorMoved {
  Entity window;
  glm::vec2 position{0.0f};  // logical pixels, origin top left
};

// Touchpad pinch: positive zooms in.
struct PinchGesture {
  float delta = 0.0f;
};

// This frame's sums: all motion, and the motion made while each button was held.
struct AccumulatedMouseMotion {
  glm::vec2 delta{0.0f};
  std::array<glm::vec2, kMouseButtonBits> while_held{};
  // Nothing for Other (its buttons are not told apart).
  glm::vec2 delta_while(MouseButton b) const {
    return b < MouseButton::Other ? while_held[static_cast<std::size_t>(b)] : glm::vec2(0.0f);
  }
  bool operator==(const AccumulatedMouseMotion&) const = default;
};
struct AccumulatedMouseScroll {
  MouseScrollUnit unit = MouseScrollUnit::Line;
  glm::vec2 delta{0.0f};
};

template <typename T>
class ButtonInput {
 public:
  void press(T b) {
    if (pressed_.insert(b).second) just_pressed_.insert(b);
  }
  void release(T b) {
    if (pressed_.erase(b)) just_released_.insert(b);
  }
  void release_all() {
    for (const T& b : pressed_) just_released_.insert(b);
    pressed_.clear();
  }
  bool pressed(T b) const { return pressed_.count(b) != 0; }
  bool just_pressed(T b) const { return just_pressed_.count(b) != 0; }
  bool just_released(T b) const { return just_released_.count(b) != 0; }
  bool any_just_pressed() const { return !just_pressed_.empty(); }
  const std::set<T>& get_pressed() const { return pressed_; }
  const std::set<T>& get_just_pressed() const { return just_pressed_; }
  const std::set<T>& get_just_released() const { return just_released_; }
  // Start of a frame: forget the previous frame's edges.
  void clear() {
    just_pressed_.clear();
    just_released_.clear();
  }

 private:
  std::set<T> pressed_, just_pressed_, just_released_;
};

enum class GamepadButton : std::uint8_t {
  South, East, North, West,
  LeftTrigger, RightTrigger,    // shoulder buttons
  LeftTrigger2, RightTrigger2,  // analog triggers
  Select, Start, Mode, LeftThumb, RightThumb,
  DPadUp, DPadDown, DPadLeft, DPadRight,
  Misc1, Paddle1, Paddle2, Paddle3, Paddle4, Touchpad,
};
inline constexpr std::size_t kGamepadButtonCount = 23;

enum class GamepadAxis : std::uint8_t { LeftStickX, LeftStickY, RightStickX, RightStickY };

// Device ids are the backend's; tests pick their own.
struct GamepadConnection {
  std::uint32_t id = 0;
  bool connected = true;
  std::string name;
  std::optional<std::uint16_t> vendor_id;
  std::optional<std::uint16_t> product_id;
};
// value: 0 or 1 for digital buttons, 0..1 for the analog triggers.
struct GamepadButtonChanged {
  std::uint32_t id = 0;
  GamepadButton button = GamepadButton::South;
  float value = 0.0f;
};
// -1..1; Y axes are positive up.
struct GamepadAxisChanged {
  std::uint32_t id = 0;
  GamepadAxis axis = GamepadAxis::LeftStickX;
  float value = 0.0f;
};

struct Gamepad {
  std::uint32_t id = 0;
  std::string name;
  std::optional<std::uint16_t> vendor_id;
  std::optional<std::uint16_t> product_id;
  ButtonInput<GamepadButton> buttons;  // a trigger counts as pressed above 0.5
  std::array<float, kGamepadButtonCount> button_values{};
  std::array<float, 4> axes{};

  float value(GamepadButton b) const { return button_values[static_cast<std::size_t>(b)]; }
  float axis(GamepadAxis a) const { return axes[static_cast<std::size_t>(a)]; }
  glm::vec2 left_stick() const { return {axes[0], axes[1]}; }
  glm::vec2 right_stick() const { return {axes[2], axes[3]}; }
};

// Connected gamepads in the order they were connected.
struct Gamepads {
  std::vector<Gamepad> pads;
  Gamepad* find(std::uint32_t id);
  const Gamepad* find(std::uint32_t id) const;
};

struct InputSystems {};

// Registers the input messages and resources and the InputSystems set.
struct InputPlugin {
  void build(App& app) const;
};

}  // namespace quarn::engine
