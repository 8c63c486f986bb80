/*
 * Wires the HUD into the app: resources and messages, the start-up tree, then the per-frame
 * systems in groups with different run conditions. Selection and hotkeys need the game state and
 * no modal, panel updates need only the game state, and the animations run in every state.
 */
#include "hud/hud_plugin.hpp"

#include "hud/hud_actions.hpp"
#include "hud/hud_feedback.hpp"
#include "hud/hud_layout.hpp"
#include "hud/hud_selection.hpp"
#include "hud/info_panel.hpp"
#include "hud/pointer_over_ui.hpp"
#include "hud/settlement_panel.hpp"
#include "kit/ui/skins.hpp"
#include "shared/app_state.hpp"
#include "shared/ui_modal.hpp"
#include "quarn/engine/ui/ui_plugin.hpp"

namespace quarn::plugins::hud {

void HudPlugin::build(engine::App& app) const {
  app.init_resource<PointerOverUi>().init_resource<SelectedBuilding>().init_resource<HudSelection>().init_resource<Toast>();
  app.add_message<HudActionEvent>();
  app.add_message<PlaceCommand>();
  app.add_plugins(SettlementPanelPlugin{});
  // Inserted while the app is being built because setup_hud takes the skins as a resource at
  // Startup.
  app.insert_resource(build_skins(app.world()));
  app.add_systems(engine::Startup, setup_hud);
  app.add_systems(engine::PreUpdate, engine::systems(compute_pointer_over_ui).after<engine::ui::UiSystems>());
  const auto in_game = [] { return engine::in_state(game::AppState::InGame); };
  app.add_systems(engine::Update, engine::systems(select_building, command_hotkeys).run_if(in_game()).run_if(game::no_modal));
  app.add_systems(engine::Update, engine::systems(aggregate_selection, update_cluster_target, update_info_target,
                                                  update_unit_bar_text, update_info_panel)
                                      .run_if(in_game()));
  app.add_systems(engine::Update,
                  engine::systems(update_weather, update_build_tooltip, button_click, dispatch_action).run_if(in_game()));
  // These have no in-game condition: once leave_ingame has cleared the open flags, animate_slide
  // must still run to carry the panels out.
  app.add_systems(engine::Update, engine::systems(animate_slide, button_visuals, update_hotkey_chips, update_toast));
  app.add_systems(engine::OnEnter(game::AppState::InGame), show_weather);
  app.add_systems(engine::OnExit(game::AppState::InGame), leave_ingame);
}

}  // namespace quarn::plugins::hud
