#pragma once
// Entering, turning, clicking and leaving building placement in the game.
// The mode ends when the player cancels or a new own building arrives; it
// also ends, with its ghost and hint, when the game screen is left.

#include <optional>

#include "gameplay/buildings/buildings_types.hpp"
#include "gameplay/buildings/placement/placement_types.hpp"
#include "input/input_state.hpp"
#include "kit/ui/hud_types.hpp"
#include "net/bridge.hpp"
#include "shared/session.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::game::buildings {

// The own buildings counted when the mode started.
struct PlacementCount {
  std::optional<std::size_t> own;
};

struct BuildClick {
  placement::ClickTracker tracker;
};

void enter_placement_hotkey(engine::MessageReader<plugins::hud::PlaceCommand> commands,
                            std::optional<engine::Res<placement::PlacementMode>> mode, engine::Commands cmd);
void rotate_ghost(std::optional<engine::Res<input::InputState>> input,
                  std::optional<engine::ResMut<placement::PlacementMode>> mode);
void place_on_click(engine::World& world);
void cancel_placement(std::optional<engine::Res<input::InputState>> input, engine::Res<Session> session,
                      engine::Res<BuildingRegistry> registry, std::optional<engine::Res<placement::PlacementMode>> mode,
                      engine::ResMut<PlacementCount> count, engine::Commands commands);
// On leaving the game screen: no placement survives it.
void end_placement(engine::World& world);

}  // namespace quarn::game::buildings
