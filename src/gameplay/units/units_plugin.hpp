#pragma once
// Villagers, soldiers and scouts: the server's unit records mirrored in
// UnitRegistry, animated rigs near the camera, what they hold and carry, and
// the player's selection and orders.

#include "quarn/engine/ecs.hpp"

namespace quarn::plugins::units {

struct UnitsPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::units
