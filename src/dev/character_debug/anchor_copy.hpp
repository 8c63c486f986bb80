#pragma once
// The anchor snippet leaves the debugger through the desktop clipboard and
// the log.

#include "quarn/engine/world.hpp"

namespace quarn::plugins::character_debug {

// Copies anchor_snippet of the current Rig and Bones to the clipboard and logs
// it; where no clipboard can take it, the log line says so and still holds it.
void copy_equip_anchor(engine::World& world);

}  // namespace quarn::plugins::character_debug
