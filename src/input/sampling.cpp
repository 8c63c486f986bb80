/*
 * Turns one frame of raw device state into the actions, axes and pointer of InputState. The steps
 * depend on each other: device activity picks the scheme, the scheme decides whether the cursor
 * shows, and the bindings are reduced to one strength per action, from which camera axes, pan and
 * drags are derived. Presses and releases come from comparing with the sets left in the same
 * InputState by the previous call, so the state must persist between frames and be sampled once in
 * each.
 */
#include "input/sampling.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "quarn/core/log.hpp"

namespace quarn::input {
namespace {

using engine::GamepadButton;

std::optional<GamepadButton> engine_button(PadButton b) {
  switch (b) {
    case PadButton::South: return GamepadButton::South;
    case PadButton::East: return GamepadButton::East;
    case PadButton::North: return GamepadButton::North;
    case PadButton::West: return GamepadButton::West;
    // The names do not line up: the engine's LeftTrigger is the shoulder button and its
    // LeftTrigger2 the analog trigger, and likewise on the right.
    case PadButton::LeftShoulder: return GamepadButton::LeftTrigger;
    case PadButton::LeftTrigger: return GamepadButton::LeftTrigger2;
    case PadButton::RightShoulder: return GamepadButton::RightTrigger;
    case PadButton::RightTrigger: return GamepadButton::RightTrigger2;
    case PadButton::Select: return GamepadButton::Select;
    case PadButton::Start: return GamepadButton::Start;
    case PadButton::Mode: return GamepadButton::Mode;
    case PadButton::LeftStick: return GamepadButton::LeftThumb;
    case PadButton::RightStick: return GamepadButton::RightThumb;
    case PadButton::DPadUp: return GamepadButton::DPadUp;
    case PadButton::DPadDown: return GamepadButton::DPadDown;
    case PadButton::DPadLeft: return GamepadButton::DPadLeft;
    case PadButton::DPadRight: return GamepadButton::DPadRight;
    default: return std::nullopt;  // C, Z and numbered buttons: the engine reports none
  }
}

// Must come before a clamp, since std::clamp lets a NaN through.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// A text line that holds the keyboard mutes every key binding but a function
// key of the screenshot action: such a key types nothing, and a picture of
// the open console or chat is what the player asked for. Any other function
// key belongs to the line (the chat's own key closes it).
bool kept_while_typing(InputAction a, engine::KeyCode k) {
  // Comparing the range relies on F1 to F24 being consecutive enumerators.
  return a == InputAction::Screenshot && static_cast<int>(k) >= static_cast<int>(engine::KeyCode::F1) &&
         static_cast<int>(k) <= static_cast<int>(engine::KeyCode::F24);
}

// Held now, or pressed and let go again within this frame: at a few frames a
// second a quick tap falls between two samples, and it must still act once.
template <typename T>
bool held_this_frame(const engine::ButtonInput<T>& input, T button) {
  return input.pressed(button) || input.just_pressed(button);
}

float pad_button_raw(const engine::Gamepad& pad, PadButton b) {
  auto eb = engine_button(b);
  if (!eb) return 0.0f;
  // The two analog triggers give their travel from 0 to 1, every other button only 0 or 1.
  if (*eb == GamepadButton::LeftTrigger2 || *eb == GamepadButton::RightTrigger2) {
    return std::clamp(finite_or_zero(pad.value(*eb)), 0.0f, 1.0f);
  }
  return held_this_frame(pad.buttons, *eb) ? 1.0f : 0.0f;
}

// Returns the signed reading as it comes; the caller removes non-finite values, picks the half it
// needs and applies the dead zone.
float pad_axis_raw(const engine::Gamepad& pad, PadAxis axis) {
  switch (axis) {
    case PadAxis::LeftStickX: return pad.axis(engine::GamepadAxis::LeftStickX);
    case PadAxis::LeftStickY: return pad.axis(engine::GamepadAxis::LeftStickY);
    case PadAxis::RightStickX: return pad.axis(engine::GamepadAxis::RightStickX);
    case PadAxis::RightStickY: return pad.axis(engine::GamepadAxis::RightStickY);
    // The engine reports the analog triggers as button values.
    case PadAxis::LeftZ: return pad.value(GamepadButton::LeftTrigger2);
    case PadAxis::RightZ: return pad.value(GamepadButton::RightTrigger2);
    default: return 0.0f;
  }
}

bool pad_activity(const engine::Gamepads* pads) {
  if (!pads) return false;
  for (const engine::Gamepad& p : pads->pads) {
    // A button counts only in the frame it goes down, whereas a stick or trigger beyond half way
    // counts for as long as it is held there. The threshold keeps slight stick drift from
    // switching the scheme.
    if (p.buttons.any_just_pressed()) return true;
    if (glm::length(p.left_stick()) > 0.5f || glm::length(p.right_stick()) > 0.5f) return true;
    const float lt = std::clamp(finite_or_zero(p.value(GamepadButton::LeftTrigger2)), -1.0f, 1.0f);
    const float rt = std::clamp(finite_or_zero(p.value(GamepadButton::RightTrigger2)), -1.0f, 1.0f);
    if (lt > 0.5f || rt > 0.5f) return true;
  }
  return false;
}

InputScheme resolve_scheme(net::InputScheme setting, InputScheme current, bool pad, bool kbm) {
  switch (setting) {
    case net::InputScheme::KeyboardMouse: return InputScheme::KeyboardMouse;
    case net::InputScheme::Gamepad: return InputScheme::Gamepad;
    case net::InputScheme::Auto: break;
  }
  // With the automatic setting the pad wins when both kinds of device act in one frame, and a
  // frame without activity keeps the current scheme.
  if (pad) return InputScheme::Gamepad;
  if (kbm) return InputScheme::KeyboardMouse;
  return current;
}

}  // namespace

float apply_deadzone(float raw, float deadzone) {
  // The upper limit of 0.9 keeps the divisor below at 0.1 or more.
  const float dz = std::isfinite(deadzone) ? std::clamp(deadzone, 0.0f, 0.9f) : 0.15f;
  if (!std::isfinite(raw) || raw <= dz) return 0.0f;
  // In double and to a millionth, so that float noise does not lift a stick
  // at 0.6 over dead zone 0.2 above the 0.5 that makes an action active.
  const double v = (static_cast<double>(raw) - dz) / (1.0 - dz);
  // With a dead zone of 0.15, a raw 0.575 becomes 0.425 / 0.85 = 0.5, which is not yet active. A
  // reading above 1 is capped at 1.
  return static_cast<float>(std::min(1.0, std::round(v * 1e6) / 1e6));
}

float wheel_lines(const engine::AccumulatedMouseScroll& scroll) {
  float y = finite_or_zero(scroll.delta.y);
  // 100 pixels make 2.5 lines; 200 would make 5 and are limited to 3.
  if (scroll.unit == engine::MouseScrollUnit::Pixel) y /= 40.0f;
  return std::clamp(y, -3.0f, 3.0f);
}

void sample_input(InputState& state, const DeviceFrame& frame, const Bindings& bindings,
                  const net::ControlsConfig& controls, const PadInfo& pad, Platform platform) {
  // Unlike the wheel, the pinch has no upper limit.
  const float pinch = finite_or_zero(frame.pinch) * 6.0f;
  const float wheel = wheel_lines(frame.scroll);
  const glm::vec2 motion{finite_or_zero(frame.motion.x), finite_or_zero(frame.motion.y)};
  const bool deck = platform == Platform::SteamDeck;

  const bool pad_act = pad_activity(frame.pads);
  const bool key_pressed = frame.keys && frame.keys->any_just_pressed();
  const bool mouse_pressed = frame.mouse && frame.mouse->any_just_pressed();
  // On the Steam Deck only a key press counts as keyboard and mouse activity. Mouse motion does
  // not count on any platform, it merely reveals the cursor for a while.
  const bool kbm_act = key_pressed || (!deck && (mouse_pressed || wheel != 0.0f));

  const InputScheme scheme = resolve_scheme(controls.scheme, state.scheme, pad_act, kbm_act);
  if (scheme != state.scheme) {
    core::tagged("input", "schema → {}", scheme == InputScheme::Gamepad ? "Controller" : "Keyboard & mouse");
    state.scheme = scheme;
  }
  state.glyphs = choose_glyphs(controls.glyphs, pad, platform);
  state.pad_connected = pad.connected;

  if (scheme == InputScheme::Gamepad) {
    // The squared length is compared, so motion must exceed one unit before the cursor appears for
    // three seconds.
    if (motion.x * motion.x + motion.y * motion.y > 1.0f) {
      state.mouse_visible_until = frame.elapsed + 3.0;
    } else if (deck && mouse_pressed) {
      state.mouse_visible_until = frame.elapsed + 3.0;
    }
    // Comes last so that pad activity hides the cursor even when the mouse moved in the same
    // frame.
    if (pad_act) state.mouse_visible_until = 0.0;
  }
  state.cursor_visible = scheme == InputScheme::KeyboardMouse || state.mouse_visible_until > frame.elapsed;

  // Actions.
  std::set<InputAction> previous_active = std::move(state.active);
  // The old sets are moved out because the edges below need them. A moved-from set has no
  // guaranteed content, hence the explicit clears.
  std::set<InputAction> previous_down = std::move(state.down);
  state.values.clear();
  state.active.clear();
  state.down.clear();
  std::unordered_map<InputAction, float> wheel_impulse;
  for (InputAction a : listing_order()) {
    const std::vector<InputBinding>* list = bindings.find(a);
    // An action without an entry ends up inactive, and if it was active last frame it is reported
    // as released.
    if (!list) continue;
    float strength = 0.0f;
    float wheel_sum = 0.0f;
    bool key_held = false;
    for (const InputBinding& b : *list) {
      switch (b.kind) {
        case InputBinding::Kind::Key:
          if (frame.keys && held_this_frame(*frame.keys, b.key)) {
            // Recorded even while text is being typed. The action then counts as down without
            // being active, so a key still held when the text line closes does not register as a
            // new press.
            key_held = true;
            if (!frame.text_capture || kept_while_typing(a, b.key)) strength = std::max(strength, 1.0f);
          }
          break;
        case InputBinding::Kind::Mouse:
          // Numbered extra buttons are not told apart by the engine: they never match.
          if (b.mouse != engine::MouseButton::Other && frame.mouse && held_this_frame(*frame.mouse, b.mouse)) {
            strength = std::max(strength, 1.0f);
          }
          break;
        case InputBinding::Kind::Wheel: {
          // With the wheel at 2, a binding for up adds 2, while one for down sees −2 and ignores
          // it.
          const float w = b.wheel == WheelDirection::Up ? wheel : -wheel;
          if (w > 0.0f) wheel_sum += w;
          break;
        }
        case InputBinding::Kind::PadButton:
          if (!frame.pads) break;
          for (const engine::Gamepad& p : frame.pads->pads) {
            // Across several pads and bindings the strongest wins; strengths are not added. A
            // plain button stays at 1 after the dead zone.
            strength = std::max(strength, apply_deadzone(pad_button_raw(p, b.pad_button), controls.deadzone));
          }
          break;
        case InputBinding::Kind::PadAxis:
          if (!frame.pads) break;
          for (const engine::Gamepad& p : frame.pads->pads) {
            float v = finite_or_zero(pad_axis_raw(p, b.axis));
            // Each axis binding covers one half of the axis, so the negative half is flipped and
            // the other half cut to zero.
            if (b.negative) v = -v;
            strength = std::max(strength, apply_deadzone(std::max(v, 0.0f), controls.deadzone));
          }
          break;
      }
    }
    if (strength > 0.0f) state.values[a] = strength;
    if (wheel_sum > 0.0f) {
      // Wheel movement is kept out of the values, so that it feeds the zoom step and not the held
      // zoom as well.
      wheel_impulse[a] = wheel_sum;
      state.down.insert(a);
    } else if (key_held || strength > 0.5f) {
      state.down.insert(a);
    }
    // Strictly above half: a strength of exactly 0.5 has a value but is not active.
    if (strength > 0.5f || wheel_sum > 0.0f) state.active.insert(a);
  }
  state.just_pressed.clear();
  state.just_released.clear();
  for (InputAction a : state.active) {
    // Compared with what was down, not with what was active, so a wheel turned in consecutive
    // frames presses only once and a key held over from typing does not press at all.
    if (!previous_down.count(a)) state.just_pressed.insert(a);
  }
  for (InputAction a : previous_active) {
    if (!state.active.count(a)) state.just_released.insert(a);
  }

  // Camera axes.
  auto s = [&](InputAction a) { return state.value(a); };
  auto impulse = [&](InputAction a) {
    auto it = wheel_impulse.find(a);
    return it == wheel_impulse.end() ? 0.0f : it->second;
  };
  // Opposite actions cancel each other when both are held equally.
  state.rotate_tilt = glm::vec2(s(InputAction::RotateRight) - s(InputAction::RotateLeft),
                                s(InputAction::TiltUp) - s(InputAction::TiltDown)) *
                      controls.rotate_speed;
  state.zoom_hold = (s(InputAction::ZoomIn) - s(InputAction::ZoomOut)) * controls.zoom_speed;
  // A pinch of 0.1 gives 0.6; with two wheel lines bound to zoom in and a zoom speed of 1.5, the
  // step is 2.6 × 1.5 = 3.9.
  state.zoom_step = (pinch + impulse(InputAction::ZoomIn) - impulse(InputAction::ZoomOut)) * controls.zoom_speed;

  // Pointer.
  std::optional<glm::vec2> logical_cursor;
  glm::vec2 logical_size{0.0f};
  if (frame.window) {
    // A zero, negative or non-finite scale is read as 1, which keeps the divisions below valid.
    const float scale = frame.window->scale > 0.0f && std::isfinite(frame.window->scale) ? frame.window->scale : 1.0f;
    logical_size = frame.window->physical_size / scale;
    if (auto c = frame.window->physical_cursor) {
      // The right and bottom edges are excluded. A cursor outside the window counts as absent,
      // which makes the pointer invalid and stops edge panning.
      if (c->x >= 0.0f && c->y >= 0.0f && c->x < frame.window->physical_size.x &&
          c->y < frame.window->physical_size.y) {
        logical_cursor = *c / scale;
      }
    }
  }
  if (scheme == InputScheme::Gamepad && !state.cursor_visible) {
    state.virtual_pointer = true;
    // Without a window the size is zero, so the pointer lands at the origin and is marked invalid.
    state.pointer = logical_size * 0.5f;
    state.pointer_valid = frame.window.has_value();
  } else {
    state.virtual_pointer = false;
    state.pointer = logical_cursor.value_or(glm::vec2(0.0f));
    state.pointer_valid = logical_cursor.has_value();
  }

  // Pan.
  glm::vec2 p{s(InputAction::PanRight) - s(InputAction::PanLeft), s(InputAction::PanForward) - s(InputAction::PanBack)};
  if (!state.virtual_pointer && controls.edge_pan && logical_cursor) {
    const glm::vec2 c = *logical_cursor;
    // Each edge has a margin of 6 logical pixels. The top edge adds to y because forward is
    // positive here, although screen y grows downward.
    if (c.x <= 6.0f) p.x -= 1.0f;
    if (c.x >= logical_size.x - 6.0f) p.x += 1.0f;
    if (c.y <= 6.0f) p.y += 1.0f;
    if (c.y >= logical_size.y - 6.0f) p.y -= 1.0f;
  }
  // Only longer vectors are shortened, so a half-pushed stick keeps its partial speed. Two keys at
  // once give (1, 1), which becomes about (0.71, 0.71) and pans no faster than one.
  if (glm::dot(p, p) > 1.0f) p = glm::normalize(p);
  state.pan = p * controls.pan_speed;
  // A drag held by a mouse button moves by what moved while the button was
  // held: the way to a press made in the same frame does not drag.
  auto drag_motion = [&](InputAction a) {
    if (!state.is_active(a)) return glm::vec2(0.0f);
    const std::vector<InputBinding>* list = bindings.find(a);
    if (!list) return motion;
    bool by_button = false;
    glm::vec2 out(0.0f);
    for (const InputBinding& b : *list) {
      if (b.kind != InputBinding::Kind::Mouse || b.mouse == engine::MouseButton::Other || !frame.mouse ||
          !held_this_frame(*frame.mouse, b.mouse)) {
        continue;
      }
      by_button = true;
      // The test above has already skipped Other, so the index is that of a named button.
      const glm::vec2 m = frame.motion_while_held[static_cast<std::size_t>(b.mouse)];
      const glm::vec2 held{finite_or_zero(m.x), finite_or_zero(m.y)};
      // Takes the longest motion rather than the sum: two held buttons bound to the same drag
      // would count the same movement twice.
      if (glm::dot(held, held) > glm::dot(out, out)) out = held;
    }
    // A drag activated by something other than a mouse button gets the whole motion of the frame.
    return by_button ? out : motion;
  };
  state.drag_pan = drag_motion(InputAction::PanDrag);
  state.drag_orbit = drag_motion(InputAction::OrbitDrag);
}

}  // namespace quarn::input
