#pragma once
// The in-game heads-up display: the interface skins (painted while the
// application is assembled, so they exist before any screen is built), the
// command cluster with its build row, the building info panel, the toast, the
// build tooltip, the weather badge and the settlement panel. Its nodes live
// for the whole run; its game systems run only in AppState::InGame, the
// building click and the hotkeys only while no modal panel is open.

#include "quarn/engine/app.hpp"

namespace quarn::plugins::hud {

struct HudPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::hud
