#pragma once
// The king figure standing where the capital was chosen (before the server
// confirms it), idle only; gone when the session has no capital.

#include "quarn/engine/ecs.hpp"

namespace quarn::game::placement {

void update_capital_marker(engine::World& world);

}  // namespace quarn::game::placement
