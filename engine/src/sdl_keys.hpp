#pragma once
// Translation of SDL key and button codes into the engine's.

#include <SDL.h>

#include <optional>

#include "quarn/engine/input.hpp"

namespace quarn::engine {

KeyCode key_code_from_sdl(SDL_Scancode sc);
// The logical key before any text input is merged in.
Key logical_key_from_sdl(SDL_Keycode sym);
std::optional<GamepadButton> gamepad_button_from_sdl(Uint8 button);

}  // namespace quarn::engine
