/*
 * Checks the translation of SDL input into the engine's own values: physical scancodes to key
 * codes, keycodes to logical keys, and controller buttons to gamepad buttons. Each function is
 * called directly with SDL constants, so no window or event loop is needed.
 */
#include "sdl_keys.hpp"

#include <gtest/gtest.h>

namespace quarn::engine {
namespace {

TEST(SdlKeys, ScancodesMapToW3cCodes) {
  struct Case { SDL_Scancode sc; KeyCode code; };
  // SDL numbers the digits 1 to 9 and then 0, on the main row and the keypad alike, and F13 does
  // not follow F12. These rows catch a mapping that assumes one unbroken range.
  for (const Case& c : std::vector<Case>{{SDL_SCANCODE_W, KeyCode::KeyW},
                                         {SDL_SCANCODE_0, KeyCode::Digit0},
                                         {SDL_SCANCODE_9, KeyCode::Digit9},
                                         {SDL_SCANCODE_F13, KeyCode::F13},
                                         {SDL_SCANCODE_F16, KeyCode::F16},
                                         {SDL_SCANCODE_KP_0, KeyCode::Numpad0},
                                         {SDL_SCANCODE_KP_9, KeyCode::Numpad9},
                                         {SDL_SCANCODE_LGUI, KeyCode::SuperLeft},
                                         {SDL_SCANCODE_RGUI, KeyCode::SuperRight},
                                         {SDL_SCANCODE_GRAVE, KeyCode::Backquote},
                                         {SDL_SCANCODE_UNKNOWN, KeyCode::Unidentified}}) {
    EXPECT_EQ(key_code_from_sdl(c.sc), c.code) << key_code_name(c.code);
  }
}

TEST(SdlKeys, LogicalKeysAreNamedOrCharacters) {
  EXPECT_EQ(logical_key_from_sdl(SDLK_SPACE), Key::named_key(NamedKey::Space));
  EXPECT_EQ(logical_key_from_sdl(SDLK_RETURN), Key::named_key(NamedKey::Enter));
  EXPECT_EQ(logical_key_from_sdl(SDLK_F3), Key::named_key(NamedKey::F3));
  EXPECT_EQ(logical_key_from_sdl(SDLK_a), Key::character("a"));
  EXPECT_EQ(logical_key_from_sdl(SDLK_F20).kind, Key::Kind::Named);
  // Buttons are named by position: SDL's A is the bottom one, Y the top one.
  EXPECT_EQ(gamepad_button_from_sdl(SDL_CONTROLLER_BUTTON_A), std::optional<GamepadButton>(GamepadButton::South));
  EXPECT_EQ(gamepad_button_from_sdl(SDL_CONTROLLER_BUTTON_Y), std::optional<GamepadButton>(GamepadButton::North));
}

}  // namespace
}  // namespace quarn::engine
