#pragma once
// The pause menu over capital placement and the game: "Resume", "Settings"
// (the settings screen in place of the buttons), "Back to main menu" and
// "Quit game". The pause and cancel keys first clear a selection, step back
// out of the settings panel, and close the menu; opening it sends nothing to
// the server.

#include "kit/ui/pause_types.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::game::pause {

struct PausePlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::game::pause
