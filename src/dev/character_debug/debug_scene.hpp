#pragma once
// The character debugger's start-up: the assets (three characters, one graph
// of 27 clip nodes, five items), the scene (camera, sun, ground disc) and the
// side panel of buttons.

#include "quarn/engine/world.hpp"

namespace quarn::plugins::character_debug {

void setup_assets(engine::World& world);
void setup_scene(engine::World& world);
void setup_ui(engine::World& world);

}  // namespace quarn::plugins::character_debug
