#pragma once
// What other features use of building placement: the mode of placing a
// building in the game, and the capital ghost and lobby panel of the
// capital-placement screen.

#include <cstdint>
#include <optional>
#include <string>

#include <glm/vec2.hpp>

#include "input/input_state.hpp"
#include "quarn/engine/render/handles.hpp"
#include "quarn/protocol/types.hpp"

namespace quarn::game::placement {

// Exists only while a building is being placed in the game.
struct PlacementMode {
  std::optional<protocol::Vec3d> at;  // unit direction under the cursor
  std::optional<std::string> rejected;
  float yaw = 0.0f;
  bool valid = false;
  bool rotated = false;
  std::uint8_t kind = 0;
};

// Exists while the capital ghost exists.
struct GhostState {
  std::optional<protocol::Vec3d> at;
  engine::render::MaterialId ok_material;
  engine::render::MaterialId bad_material;
  float yaw = 0.0f;
  bool rotated = false;
  bool valid = false;
};

struct TownHallGhost {};
struct CapitalMarker {};

// The capital-placement panel and its lobby text.
struct PlacementHud {};
struct LobbyListText {};

// A click of `select` told from a drag.
struct ClickTracker {
  std::uint32_t last_flags = 0;  // bit 0: pointer known at the last sample
  glm::vec2 last_pointer{0.0f};
  float travel = 0.0f;
  bool armed = false;  // the press was seen, outside the interface
};

// The click rule: feeds one frame of `select` into the tracker; true on the
// frame a click ends (an armed press, under 6 px of travel, pointer known).
bool track_click(ClickTracker& t, const input::InputState& input, bool over_ui);

}  // namespace quarn::game::placement
