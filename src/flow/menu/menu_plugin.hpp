#pragma once
// The main menu (single-player, multiplayer, settings, sign-out, quit), the
// menu states' shell around the settings screen, the "Connecting…" screen,
// and the systems of the menu kit that every menu screen uses: button skins
// on hover and press, and the two text fields.

#include "shared/app_state.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::game::menu {

struct MenuPlugin {
  void build(engine::App& app) const;
};

// Login, MainMenu, Settings, ServerList, Connecting.
bool in_menu(std::optional<engine::Res<engine::State<AppState>>> state);

}  // namespace quarn::game::menu
