/*
 * Keeps the input resources that systems poll up to date from the messages of each frame.
 * InputPlugin::build registers the messages and resources, then schedules four systems in
 * PreUpdate inside InputSystems: two instances of the button template, one for the mouse totals
 * and one for gamepads. They read the messages written since their last run, fold them into their
 * resource and mark it changed only when there is something new to see. Apart from that flow, one
 * name table converts between KeyCode and text in both directions.
 */
#include "quarn/engine/input.hpp"

#include <algorithm>

#include "quarn/engine/app.hpp"
#include "quarn/engine/message.hpp"

namespace quarn::engine {

namespace {

// In the order of KeyCode.
constexpr std::string_view kKeyNames[] = {
    "Unidentified",
    "Backquote",
    "Backslash",
    "BracketLeft",
    "BracketRight",
    "Comma",
    "Digit0",
    "Digit1",
    "Digit2",
    "Digit3",
    "Digit4",
    "Digit5",
    "Digit6",
    "Digit7",
    "Digit8",
    "Digit9",
    "Equal",
    "IntlBackslash",
    "IntlRo",
    "IntlYen",
    "KeyA",
    "KeyB",
    "KeyC",
    "KeyD",
    "KeyE",
    "KeyF",
    "KeyG",
    "KeyH",
    "KeyI",
    "KeyJ",
    "KeyK",
    "KeyL",
    "KeyM",
    "KeyN",
    "KeyO",
    "KeyP",
    "KeyQ",
    "KeyR",
    "KeyS",
    "KeyT",
    "KeyU",
    "KeyV",
    "KeyW",
    "KeyX",
    "KeyY",
    "KeyZ",
    "Minus",
    "Period",
    "Quote",
    "Semicolon",
    "Slash",
    "AltLeft",
    "AltRight",
    "Backspace",
    "CapsLock",
    "ContextMenu",
    "ControlLeft",
    "ControlRight",
    "Enter",
    "SuperLeft",
    "SuperRight",
    "ShiftLeft",
    "ShiftRight",
    "Space",
    "Tab",
    "Delete",
    "End",
    "Help",
    "Home",
    "Insert",
    "PageDown",
    "PageUp",
    "ArrowDown",
    "ArrowLeft",
    "ArrowRight",
    "ArrowUp",
    "NumLock",
    "Numpad0",
    "Numpad1",
    "Numpad2",
    "Numpad3",
    "Numpad4",
    "Numpad5",
    "Numpad6",
    "Numpad7",
    "Numpad8",
    "Numpad9",
    "NumpadAdd",
    "NumpadComma",
    "NumpadDecimal",
    "NumpadDivide",
    "NumpadEnter",
    "NumpadEqual",
    "NumpadMultiply",
    "NumpadSubtract",
    "Escape",
    "PrintScreen",
    "ScrollLock",
    "Pause",
    "F1",
    "F2",
    "F3",
    "F4",
    "F5",
    "F6",
    "F7",
    "F8",
    "F9",
    "F10",
    "F11",
    "F12",
    "F13",
    "F14",
    "F15",
    "F16",
    "F17",
    "F18",
    "F19",
    "F20",
    "F21",
    "F22",
    "F23",
    "F24",
    "AudioVolumeDown",
    "AudioVolumeMute",
    "AudioVolumeUp",
    "MediaPlayPause",
    "MediaStop",
    "MediaTrackNext",
    "MediaTrackPrevious",
};
// Compares only the count. A name left out or added breaks the build, but two swapped names would
// compile and give wrong lookups both ways.
static_assert(std::size(kKeyNames) == static_cast<std::size_t>(KeyCode::MediaTrackPrevious) + 1);

// Folds this frame's press and release messages into a ButtonInput.
template <typename B, typename Msg, B Msg::*Button>
void button_input_system(ResMut<ButtonInput<B>> buttons, MessageReader<Msg> events) {
  // clear() runs on every frame, so normal mutable access would mark the resource changed even
  // with no input. The bypass leaves that decision to set_changed() below.
  auto& b = buttons.bypass_change_detection();
  b.clear();
  bool any = false;
  for (const Msg& e : events.read()) {
    any = true;
    if (e.state == ButtonState::Pressed) b.press(e.*Button); else b.release(e.*Button);
  }
  if (any) buttons.set_changed();
}

// Both totals start from zero on each run. After the mouse stops, the resource changes once more,
// back to zero, and then stays unchanged.
void accumulate_mouse_system(ResMut<AccumulatedMouseMotion> motion, ResMut<AccumulatedMouseScroll> scroll,
                             MessageReader<MouseMotion> motions, MessageReader<MouseWheel> wheels) {
  AccumulatedMouseMotion m;
  for (const MouseMotion& e : motions.read()) {
    m.delta += e.delta;
    for (std::size_t b = 0; b < kMouseButtonBits; ++b) {
      // Movement counts for every button held at that moment: with held = 0b101 the delta goes
      // into while_held[0] and while_held[2], and once into the overall delta.
      if (e.held & (1u << b)) m.while_held[b] += e.delta;
    }
  }
  motion.set_if_neq(m);
  AccumulatedMouseScroll s;
  for (const MouseWheel& e : wheels.read()) {
    // The last message decides the unit; the deltas are added without conversion between units.
    s.unit = e.unit;
    s.delta += glm::vec2(e.x, e.y);
  }
  // Compares through read() and dereferences for writing only on a difference, so an equal value
  // does not count as a change.
  if (scroll.read().delta != s.delta || scroll.read().unit != s.unit) *scroll = s;
}

// Connections are handled before buttons and axes, so that input from a pad that connected in the
// same frame finds its entry.
void gamepad_input_system(ResMut<Gamepads> gamepads, MessageReader<GamepadConnection> connections,
                          MessageReader<GamepadButtonChanged> buttons, MessageReader<GamepadAxisChanged> axes) {
  auto& pads = gamepads.bypass_change_detection().pads;
  for (auto& p : pads) p.buttons.clear();
  bool any = false;
  for (const GamepadConnection& c : connections.read()) {
    any = true;
    // Erasing first keeps ids unique: a repeated connection replaces the old entry and starts with
    // fresh state, and a disconnection is just the erase.
    std::erase_if(pads, [&](const Gamepad& p) { return p.id == c.id; });
    if (c.connected) pads.push_back(Gamepad{c.id, c.name, c.vendor_id, c.product_id, {}, {}, {}});
  }
  for (const GamepadButtonChanged& e : buttons.read()) {
    Gamepad* p = gamepads.bypass_change_detection().find(e.id);
    // Input for an id that is not connected is dropped and does not count as a change.
    if (!p) continue;
    any = true;
    const float v = std::clamp(e.value, 0.0f, 1.0f);
    p->button_values[static_cast<std::size_t>(e.button)] = v;
    // The analog value doubles as a digital button: 0.6 presses, while exactly 0.5 releases.
    if (v > 0.5f) p->buttons.press(e.button); else p->buttons.release(e.button);
  }
  for (const GamepadAxisChanged& e : axes.read()) {
    Gamepad* p = gamepads.bypass_change_detection().find(e.id);
    if (!p) continue;
    any = true;
    p->axes[static_cast<std::size_t>(e.axis)] = std::clamp(e.value, -1.0f, 1.0f);
  }
  if (any) gamepads.set_changed();
}

}  // namespace

// A value outside the table falls back to "Unidentified" instead of reading past the end.
std::string_view key_code_name(KeyCode code) {
  const auto i = static_cast<std::size_t>(code);
  return i < std::size(kKeyNames) ? kKeyNames[i] : kKeyNames[0];
}

// Exact, case-sensitive match. "Unidentified" is itself a valid name and gives the first KeyCode,
// while an unknown name gives nullopt.
std::optional<KeyCode> key_code_from_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kKeyNames); ++i) {
    if (kKeyNames[i] == name) return static_cast<KeyCode>(i);
  }
  return std::nullopt;
}

// The pointer refers into pads, so do not keep it across a connection or removal.
Gamepad* Gamepads::find(std::uint32_t id) {
  for (auto& p : pads) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

const Gamepad* Gamepads::find(std::uint32_t id) const {
  for (const auto& p : pads) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// The SDL backend orders its event pump before InputSystems, so messages pumped in a frame are
// folded by these systems in that same frame.
void InputPlugin::build(App& app) const {
  app.add_message<KeyboardInput>()
      .add_message<MouseButtonInput>()
      .add_message<MouseMotion>()
      .add_message<MouseWheel>()
      .add_message<CursorMoved>()
      .add_message<PinchGesture>()
      .add_message<GamepadConnection>()
      .add_message<GamepadButtonChanged>()
      .add_message<GamepadAxisChanged>()
      .init_resource<ButtonInput<KeyCode>>()
      .init_resource<ButtonInput<MouseButton>>()
      .init_resource<AccumulatedMouseMotion>()
      .init_resource<AccumulatedMouseScroll>()
      .init_resource<Gamepads>()
      .init_resource<TextInput>();
  app.add_systems(PreUpdate, systems(button_input_system<KeyCode, KeyboardInput, &KeyboardInput::key_code>,
                                     button_input_system<MouseButton, MouseButtonInput, &MouseButtonInput::button>,
                                     accumulate_mouse_system, gamepad_input_system)
                                 .in_set<InputSystems>());
}

}  // namespace quarn::engine
