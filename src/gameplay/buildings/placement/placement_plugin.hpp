#pragma once
// PlacementPlugin: the capital-placement screen. While the state is
// TownHallPlacement and no modal panel is open, one chain: the town-hall
// ghost made, moved, turned and coloured, the click and the automatic
// founding, and the lobby panel. Entering the state builds the panel; leaving
// it removes the panel, the ghost and the king figure.

#include "quarn/engine/app.hpp"

namespace quarn::game::placement {

struct PlacementPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::game::placement
