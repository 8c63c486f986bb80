#pragma once
// What other features use of the input layer: the player's actions of this
// frame, the camera axes, the pointer and the scheme in use. The input layer
// fills `InputState` once per frame in `PreUpdate` (set `InputSet`); every
// other system reads it instead of the devices.

#include <cstdint>
#include <set>
#include <unordered_map>

#include <glm/vec2.hpp>

namespace quarn::input {

// The player's commands. The numbers are fixed: they name the action in logs,
// in the HUD's action messages and in the listing order of the settings file.
enum class InputAction : std::uint8_t {
  PanForward = 0, PanBack, PanLeft, PanRight, PanDrag, RotateLeft, RotateRight, TiltUp, TiltDown, ZoomIn, ZoomOut,
  OrbitDrag, FocusSelection, Select, AddToSelection, Cancel, Command, RotateGhostLeft, RotateGhostRight, PauseMenu,
  UiUp, UiDown, UiLeft, UiRight, UiAccept, UiBack, Screenshot, Chat, Console,
  Stop, Hold, Patrol, Attack, Warehouse, House, CerealField, Pasture, Orchard, OliveGrove, VegetableGarden, Vineyard,
  FishingPier, Demolish,
};
inline constexpr std::size_t kInputActionCount = 43;

// How far the pointer may move between a press and a release of a pointer
// button for the pair to be a click rather than a drag, in logical pixels.
// Each user states its own measure: unit selection takes the straight
// distance (at most this), orders, placement and building selection the
// path travelled (below this).
inline constexpr float kClickPixels = 6.0f;

enum class InputScheme : std::uint8_t { KeyboardMouse, Gamepad };
enum class Platform : std::uint8_t { Windows = 0, MacOs = 1, Linux = 2, SteamDeck = 3 };
// Generic: a pad of no known family, labelled like Xbox.
enum class GlyphStyle : std::uint8_t { Xbox, PlayStation, Nintendo, SteamDeck, Generic };

struct InputState {
  std::unordered_map<InputAction, float> values;  // strength in (0, 1] of every action above 0
  std::set<InputAction> active;
  std::set<InputAction> down;
  std::set<InputAction> just_pressed;
  std::set<InputAction> just_released;
  glm::vec2 pan{0.0f};          // x right, y forward, times the pan speed
  glm::vec2 drag_pan{0.0f};     // mouse motion while pan_drag is active
  glm::vec2 rotate_tilt{0.0f};  // (rotate, tilt) times the rotate speed
  glm::vec2 drag_orbit{0.0f};   // mouse motion while orbit_drag is active
  float zoom_hold = 0.0f;
  float zoom_step = 0.0f;
  double mouse_visible_until = 0.0;
  bool pointer_valid = false;
  glm::vec2 pointer{0.0f};  // logical window pixels, origin top left
  Platform platform = Platform::Linux;
  GlyphStyle glyphs = GlyphStyle::Xbox;
  InputScheme scheme = InputScheme::KeyboardMouse;
  bool virtual_pointer = false;
  bool cursor_visible = true;
  bool pad_connected = false;

  bool pressed_now(InputAction a) const { return just_pressed.count(a) != 0; }
  bool released_now(InputAction a) const { return just_released.count(a) != 0; }
  bool is_active(InputAction a) const { return active.count(a) != 0; }
  bool is_down(InputAction a) const { return down.count(a) != 0; }
  float value(InputAction a) const {
    auto it = values.find(a);
    return it == values.end() ? 0.0f : it->second;
  }
  // Removes an action this frame for the systems that run later (interface
  // navigation consumes what it used); `down` keeps it.
  void consume(InputAction a) {
    values.erase(a);
    active.erase(a);
    just_pressed.erase(a);
    just_released.erase(a);
  }
};

}  // namespace quarn::input
