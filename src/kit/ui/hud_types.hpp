#pragma once
// What other features use of the HUD: whether the pointer rests on the
// interface (so that a click meant for a panel does not also act on the
// world), the building selected in the HUD, the selection as the HUD condenses
// it, the panels that slide in and out, the HUD's command message and its
// toast line.

#include <cstdint>
#include <optional>
#include <string>

#include "input/input_state.hpp"

namespace quarn::plugins::hud {

// Enter building placement for a building kind byte: the build actions and
// "/place" ask it; 255 is no kind.
struct PlaceCommand {
  std::uint8_t kind = 255;
};

struct PointerOverUi {
  bool value = false;
};

// Set by a click on a building; cleared by a click elsewhere, demolition,
// leaving the game and the pause side's cancel. May name a building that has
// since left the registry.
struct SelectedBuilding {
  std::optional<std::uint64_t> id;
  bool operator==(const SelectedBuilding&) const = default;
};

// Rebuilt every game frame from the selected units and SelectedBuilding.
struct HudSelection {
  std::optional<std::uint64_t> building;  // only while the registry knows it
  std::uint64_t units = 0;
  std::uint64_t villagers = 0;
  bool has_villagers = false;
  bool own_building = false;  // `building` belongs to the local player (the server refuses others)
  bool operator==(const HudSelection&) const = default;
};

// A panel that glides up into view while `open` and sinks 90 px away otherwise.
struct SlidePanel {
  float progress = 0.0f;  // 0 hidden below, 1 fully shown
  float rest_bottom = 0.0f;
  bool open = false;
};

// One of the HUD's fourteen commands (input actions 29–42), from a click or a hotkey.
struct HudActionEvent {
  input::InputAction action = input::InputAction::Stop;
};

// The one-line confirmation above the command cluster, faded out by `until`
// (the engine's elapsed seconds).
struct Toast {
  std::string text;
  float until = 0.0f;
};

}  // namespace quarn::plugins::hud
