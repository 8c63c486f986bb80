#pragma once
// What other features use of the input layer: the actions that went down this frame.

#include <cstdint>
#include <set>

namespace quarn::input {

// Action ids follow the order of the action list.
enum class InputAction : std::uint8_t {
  PanForward, PanBack, PanLeft, PanRight, PanDrag, RotateLeft, RotateRight, TiltUp, TiltDown, ZoomIn, ZoomOut,
  OrbitDrag, FocusSelection, Select, AddToSelection, Cancel, Command, RotateGhostLeft, RotateGhostRight, PauseMenu,
};

struct InputState {
  std::set<InputAction> just_pressed;
  bool pressed_now(InputAction a) const { return just_pressed.count(a) != 0; }
};

}  // namespace quarn::input
