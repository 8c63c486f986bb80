/*
 * Translates SDL input codes into the engine's own key and button types. A key press carries two
 * codes, and each has its own function: the scancode names a physical position and becomes a
 * KeyCode, while the keycode depends on the active layout and becomes a logical Key. Controller
 * buttons take a third path. The functions share no state and may be called in any order. Input
 * without a mapping is not an error: it comes back as Unidentified, a default Key or nullopt.
 */
#include "sdl_keys.hpp"

namespace quarn::engine {

namespace {
// Plain arithmetic on the enum's numeric value with no range check. It gives the right key only
// while the engine's enumerators are consecutive and in SDL's order, so inserting or reordering
// one inside a run silently shifts the keys after it.
KeyCode offset(KeyCode first, int n) { return static_cast<KeyCode>(static_cast<int>(first) + n); }
}  // namespace

// Contiguous runs are handled by arithmetic first, then the switch picks up single keys.
KeyCode key_code_from_sdl(SDL_Scancode sc) {
  // SDL_SCANCODE_C lies 2 past SDL_SCANCODE_A, so it becomes KeyA + 2.
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return offset(KeyCode::KeyA, sc - SDL_SCANCODE_A);
  // SDL places 0 after 9, not before 1, so the run starts at 1 and the switch handles 0. The
  // numpad digits below follow the same order.
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return offset(KeyCode::Digit1, sc - SDL_SCANCODE_1);
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return offset(KeyCode::F1, sc - SDL_SCANCODE_F1);
  // SDL's F13 does not directly follow F12: Print Screen, the arrows and the numpad sit between
  // them. One F1 to F24 range would swallow those keys.
  if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) return offset(KeyCode::F13, sc - SDL_SCANCODE_F13);
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return offset(KeyCode::Numpad1, sc - SDL_SCANCODE_KP_1);
  switch (sc) {
    case SDL_SCANCODE_0: return KeyCode::Digit0;
    case SDL_SCANCODE_RETURN: return KeyCode::Enter;
    case SDL_SCANCODE_ESCAPE: return KeyCode::Escape;
    case SDL_SCANCODE_BACKSPACE: return KeyCode::Backspace;
    case SDL_SCANCODE_TAB: return KeyCode::Tab;
    case SDL_SCANCODE_SPACE: return KeyCode::Space;
    case SDL_SCANCODE_MINUS: return KeyCode::Minus;
    case SDL_SCANCODE_EQUALS: return KeyCode::Equal;
    case SDL_SCANCODE_LEFTBRACKET: return KeyCode::BracketLeft;
    case SDL_SCANCODE_RIGHTBRACKET: return KeyCode::BracketRight;
    case SDL_SCANCODE_BACKSLASH: return KeyCode::Backslash;
    // Two scancodes share Backslash, so a KeyCode cannot be turned back into a unique scancode.
    case SDL_SCANCODE_NONUSHASH: return KeyCode::Backslash;
    case SDL_SCANCODE_SEMICOLON: return KeyCode::Semicolon;
    case SDL_SCANCODE_APOSTROPHE: return KeyCode::Quote;
    case SDL_SCANCODE_GRAVE: return KeyCode::Backquote;
    case SDL_SCANCODE_COMMA: return KeyCode::Comma;
    case SDL_SCANCODE_PERIOD: return KeyCode::Period;
    case SDL_SCANCODE_SLASH: return KeyCode::Slash;
    case SDL_SCANCODE_CAPSLOCK: return KeyCode::CapsLock;
    case SDL_SCANCODE_PRINTSCREEN: return KeyCode::PrintScreen;
    case SDL_SCANCODE_SCROLLLOCK: return KeyCode::ScrollLock;
    case SDL_SCANCODE_PAUSE: return KeyCode::Pause;
    case SDL_SCANCODE_INSERT: return KeyCode::Insert;
    case SDL_SCANCODE_HOME: return KeyCode::Home;
    case SDL_SCANCODE_PAGEUP: return KeyCode::PageUp;
    case SDL_SCANCODE_DELETE: return KeyCode::Delete;
    case SDL_SCANCODE_END: return KeyCode::End;
    case SDL_SCANCODE_PAGEDOWN: return KeyCode::PageDown;
    case SDL_SCANCODE_RIGHT: return KeyCode::ArrowRight;
    case SDL_SCANCODE_LEFT: return KeyCode::ArrowLeft;
    case SDL_SCANCODE_DOWN: return KeyCode::ArrowDown;
    case SDL_SCANCODE_UP: return KeyCode::ArrowUp;
    case SDL_SCANCODE_NUMLOCKCLEAR: return KeyCode::NumLock;
    case SDL_SCANCODE_KP_DIVIDE: return KeyCode::NumpadDivide;
    case SDL_SCANCODE_KP_MULTIPLY: return KeyCode::NumpadMultiply;
    case SDL_SCANCODE_KP_MINUS: return KeyCode::NumpadSubtract;
    case SDL_SCANCODE_KP_PLUS: return KeyCode::NumpadAdd;
    case SDL_SCANCODE_KP_ENTER: return KeyCode::NumpadEnter;
    case SDL_SCANCODE_KP_0: return KeyCode::Numpad0;
    case SDL_SCANCODE_KP_PERIOD: return KeyCode::NumpadDecimal;
    case SDL_SCANCODE_KP_EQUALS: return KeyCode::NumpadEqual;
    case SDL_SCANCODE_KP_COMMA: return KeyCode::NumpadComma;
    case SDL_SCANCODE_NONUSBACKSLASH: return KeyCode::IntlBackslash;
    case SDL_SCANCODE_INTERNATIONAL1: return KeyCode::IntlRo;
    case SDL_SCANCODE_INTERNATIONAL3: return KeyCode::IntlYen;
    case SDL_SCANCODE_APPLICATION: return KeyCode::ContextMenu;
    case SDL_SCANCODE_HELP: return KeyCode::Help;
    case SDL_SCANCODE_MUTE: return KeyCode::AudioVolumeMute;
    case SDL_SCANCODE_VOLUMEUP: return KeyCode::AudioVolumeUp;
    case SDL_SCANCODE_VOLUMEDOWN: return KeyCode::AudioVolumeDown;
    case SDL_SCANCODE_AUDIONEXT: return KeyCode::MediaTrackNext;
    case SDL_SCANCODE_AUDIOPREV: return KeyCode::MediaTrackPrevious;
    case SDL_SCANCODE_AUDIOSTOP: return KeyCode::MediaStop;
    case SDL_SCANCODE_AUDIOPLAY: return KeyCode::MediaPlayPause;
    // Left and right modifiers stay distinct here, whereas logical_key_from_sdl folds each pair
    // into one key.
    case SDL_SCANCODE_LCTRL: return KeyCode::ControlLeft;
    case SDL_SCANCODE_LSHIFT: return KeyCode::ShiftLeft;
    case SDL_SCANCODE_LALT: return KeyCode::AltLeft;
    case SDL_SCANCODE_LGUI: return KeyCode::SuperLeft;
    case SDL_SCANCODE_RCTRL: return KeyCode::ControlRight;
    case SDL_SCANCODE_RSHIFT: return KeyCode::ShiftRight;
    case SDL_SCANCODE_RALT: return KeyCode::AltRight;
    case SDL_SCANCODE_RGUI: return KeyCode::SuperRight;
    default: return KeyCode::Unidentified;
  }
}

// Named keys are matched first, then printable ASCII, then whatever else SDL derives from a
// scancode. Keys that differ only by position, such as the two Enter keys, give the same result.
Key logical_key_from_sdl(SDL_Keycode sym) {
  // Relies on NamedKey::F1 to F12 being consecutive: SDLK_F5 gives NamedKey::F1 + 4. F13 and above
  // miss this range and end up as Other.
  if (sym >= SDLK_F1 && sym <= SDLK_F12) return Key::named_key(static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + (sym - SDLK_F1)));
  switch (sym) {
    case SDLK_SPACE: return Key::named_key(NamedKey::Space);
    case SDLK_BACKSPACE: return Key::named_key(NamedKey::Backspace);
    case SDLK_RETURN: case SDLK_KP_ENTER: return Key::named_key(NamedKey::Enter);
    case SDLK_ESCAPE: return Key::named_key(NamedKey::Escape);
    case SDLK_TAB: return Key::named_key(NamedKey::Tab);
    case SDLK_DELETE: return Key::named_key(NamedKey::Delete);
    case SDLK_INSERT: return Key::named_key(NamedKey::Insert);
    case SDLK_HOME: return Key::named_key(NamedKey::Home);
    case SDLK_END: return Key::named_key(NamedKey::End);
    case SDLK_PAGEUP: return Key::named_key(NamedKey::PageUp);
    case SDLK_PAGEDOWN: return Key::named_key(NamedKey::PageDown);
    case SDLK_UP: return Key::named_key(NamedKey::ArrowUp);
    case SDLK_DOWN: return Key::named_key(NamedKey::ArrowDown);
    case SDLK_LEFT: return Key::named_key(NamedKey::ArrowLeft);
    case SDLK_RIGHT: return Key::named_key(NamedKey::ArrowRight);
    case SDLK_LSHIFT: case SDLK_RSHIFT: return Key::named_key(NamedKey::Shift);
    case SDLK_LCTRL: case SDLK_RCTRL: return Key::named_key(NamedKey::Control);
    case SDLK_LALT: case SDLK_RALT: return Key::named_key(NamedKey::Alt);
    case SDLK_LGUI: case SDLK_RGUI: return Key::named_key(NamedKey::Super);
    case SDLK_CAPSLOCK: return Key::named_key(NamedKey::CapsLock);
    default: break;
  }
  // Covers 0x21 to 0x7e, whose keycodes equal their ASCII values: SDLK_a is 0x61 and gives "a".
  // Space (0x20) and Delete (0x7f) were already returned as named keys. SDL keycodes ignore Shift,
  // so Shift+A also gives "a" here.
  if (sym > 0x20 && sym < 0x7f) return Key::character(std::string(1, static_cast<char>(sym)));
  // SDL sets this bit on keycodes built from a scancode because the key has no character of its
  // own. SDLK_F13 and SDLK_KP_1 arrive here.
  if (sym & SDLK_SCANCODE_MASK) return Key::named_key(NamedKey::Other);
  // Left over are SDLK_UNKNOWN and characters outside ASCII, such as 0xE9.
  return Key{};
}

// Face buttons are mapped by position in the Xbox layout SDL's names follow: A is the bottom one,
// hence South.
std::optional<GamepadButton> gamepad_button_from_sdl(Uint8 button) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_A: return GamepadButton::South;
    case SDL_CONTROLLER_BUTTON_B: return GamepadButton::East;
    case SDL_CONTROLLER_BUTTON_X: return GamepadButton::West;
    case SDL_CONTROLLER_BUTTON_Y: return GamepadButton::North;
    case SDL_CONTROLLER_BUTTON_BACK: return GamepadButton::Select;
    case SDL_CONTROLLER_BUTTON_GUIDE: return GamepadButton::Mode;
    case SDL_CONTROLLER_BUTTON_START: return GamepadButton::Start;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return GamepadButton::LeftThumb;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return GamepadButton::RightThumb;
    // The shoulder buttons take the Trigger names. SDL reports the analog triggers as axes, so
    // they do not come through this function.
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return GamepadButton::LeftTrigger;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return GamepadButton::RightTrigger;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return GamepadButton::DPadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return GamepadButton::DPadDown;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return GamepadButton::DPadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return GamepadButton::DPadRight;
    case SDL_CONTROLLER_BUTTON_MISC1: return GamepadButton::Misc1;
    case SDL_CONTROLLER_BUTTON_PADDLE1: return GamepadButton::Paddle1;
    case SDL_CONTROLLER_BUTTON_PADDLE2: return GamepadButton::Paddle2;
    case SDL_CONTROLLER_BUTTON_PADDLE3: return GamepadButton::Paddle3;
    case SDL_CONTROLLER_BUTTON_PADDLE4: return GamepadButton::Paddle4;
    case SDL_CONTROLLER_BUTTON_TOUCHPAD: return GamepadButton::Touchpad;
    // SDL_CONTROLLER_BUTTON_INVALID is -1, which becomes 255 as a Uint8 and lands here too.
    default: return std::nullopt;
  }
}

}  // namespace quarn::engine
