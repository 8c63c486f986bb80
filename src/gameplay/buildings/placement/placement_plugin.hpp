#pragma once
// PlacementPlugin: the capital-placement screen. While the state is
// TownHallPlacement and no modal panel is open, one chain: the town-hall
// ghost made, moved, turned and coloured, the click and the automatic
// founding, and the lobby panel. Entering the state builds the panel; leaving
// it removes the panel, the ghost and the king figure.

#include <optional>

#include "gameplay/buildings/placement/placement_types.hpp"
#include "world/camera/camera_plugin.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::game::placement {

// While a ghost is placed (a building's, or the capital's), Q and E turn the
// ghost, not the camera. Runs before the camera's OrbitInputSet.
void claim_rotate_keys(std::optional<engine::Res<PlacementMode>> placing,
                       std::optional<engine::Res<GhostState>> capital_ghost,
                       engine::ResMut<plugins::camera::RotateKeysTaken> taken);

struct PlacementPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::game::placement
