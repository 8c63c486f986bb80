/*
 * Registers the messages, resources, console command and systems of the buildings feature. The
 * order of the Update chain carries the data: messages change the registry before draining spawns
 * from it, and the ghost is moved and judged before its material is chosen.
 */
#include "gameplay/buildings/buildings_plugin.hpp"

#include "gameplay/buildings/build_bars.hpp"
#include "gameplay/buildings/building_assets.hpp"
#include "gameplay/buildings/building_hover.hpp"
#include "gameplay/buildings/building_registry.hpp"
#include "gameplay/buildings/ghost.hpp"
#include "gameplay/buildings/placement_input.hpp"
#include "shared/app_state.hpp"
#include "shared/console_registry.hpp"
#include "shared/ui_modal.hpp"
#include "quarn/engine/state.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::game::buildings {

void BuildingsPlugin::build(engine::App& app) const {
  app.add_message<BuildingsMsg>();
  app.add_message<plugins::hud::PlaceCommand>();
  plugins::console::add_console_command(
      app, {"/place <warehouse|house>", "place a building (click on the map)", protocol::Role::User, 20,
            [](const plugins::console::CommandLine& l, plugins::console::CommandOutput& out) -> std::string {
              // The numbers sent are kind bytes, 0 and 1. A missing or different argument returns
              // the usage line and sends no command.
              auto a = l.arg(0).value_or("");
              if (a == "warehouse") return out.emit(plugins::hud::PlaceCommand{0});
              if (a == "house") return out.emit(plugins::hud::PlaceCommand{1});
              return "usage: /place <warehouse|house>";
            }});
  app.init_resource<BuildingRegistry>().init_resource<HoveredBuilding>().init_resource<PlacementCount>();
  app.add_systems(engine::Startup, engine::systems(setup_building_assets, setup_building_popover));
  // Culling runs ahead of the messages, so a building received in this frame is queued by a later
  // culling pass. The systems outside the placement group keep running under a modal panel, so the
  // registry goes on following the server.
  app.add_systems(
      engine::Update,
      engine::chain(engine::SystemConfigs(cull_building_rigs).run_if(engine::on_timer(0.15)),
                    engine::SystemConfigs(sync_build_bars).run_if(engine::on_timer(0.2)),
                    engine::systems(enter_placement_hotkey, ghost_follow_cursor, rotate_ghost, place_on_click,
                                    cancel_placement, update_placement_hud)
                        .run_if(engine::in_state(AppState::InGame))
                        .run_if(no_modal),
                    apply_buildings_messages, drain_building_backlog, refresh_building_transforms, hover_building,
                    apply_ghost_materials, tint_construction, update_build_bars));
  // The placement group does not run outside the game, so leaving it needs its own step to end
  // placement.
  app.add_systems(engine::OnExit(AppState::InGame), end_placement);
}

}  // namespace quarn::game::buildings
