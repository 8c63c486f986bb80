/*
 * Wires the unit features into the app: it registers the statistics domain, the messages, a
 * console command and the shared resources, then schedules the systems. The bulk of the work sits
 * in one ordered Update chain that goes from server messages to rigs, animation, player input and
 * finally rings, equipment and labels, so later systems see what earlier ones did in the same
 * frame. Leaving the InGame state clears the selection interface and the carry labels.
 */
#include "plugins/units/units_plugin.hpp"

#include "game/app_state.hpp"
#include "game/game_plugin.hpp"
#include "game/units/units_types.hpp"
#include "input/input_state.hpp"
#include "plugins/ambient_audio/ambient_audio_types.hpp"
#include "plugins/console/console_registry.hpp"
#include "plugins/stats/stats_types.hpp"
#include "plugins/units/unit_anim.hpp"
#include "plugins/units/unit_assets.hpp"
#include "plugins/units/unit_equipment.hpp"
#include "plugins/units/unit_motion.hpp"
#include "plugins/units/unit_orders.hpp"
#include "plugins/units/unit_records.hpp"
#include "plugins/units/unit_selection.hpp"
#include "plugins/units/unit_troops.hpp"

namespace quarn::plugins::units {

void UnitsPlugin::build(engine::App& app) const {
  const stats::DomainPaths paths = stats::register_stats_domain(app, "units");
  app.insert_resource(UnitsDiag{paths.count, paths.ram, paths.vram});
  app.add_message<game::units::UnitsMsg>()
      .add_message<PunchCommand>()
      .add_message<console::SpawnClicked>()
      .add_message<ambient_audio::PlayVoiceSfx>();
  console::add_console_command(app, {"/punch", "punch animation (selected units)", protocol::Role::User, 170,
                                     [](const console::CommandLine&, console::CommandOutput& out) {
                                       // The handler only emits a message, so it needs no access
                                       // to the units.
                                       return out.emit(PunchCommand{});
                                     }});
  app.init_resource<UnitRegistry>().init_resource<DragSelect>().init_resource<RightClick>();
  app.init_resource<RouteDrawCache>().init_resource<input::InputState>().init_resource<console::ConsoleState>();
  app.init_resource<game::UiModal>();
  app.add_systems(engine::Startup, setup_unit_assets);
  // Kept outside the chain below, so it has no fixed order against those systems.
  app.add_systems(engine::Update, engine::systems(measure_units).run_if(engine::on_timer(0.5)));
  // Culling runs only every 0.1 s. Selecting, ordering and camera focus need the InGame state, a
  // closed console and no modal, while the troop and punch systems need only the InGame state.
  app.add_systems(
      engine::Update,
      engine::chain(apply_units_messages, engine::systems(cull_unit_rigs).run_if(engine::on_timer(0.1)),
                    drain_spawn_backlog, update_unit_transforms, populate_anim_masks, attach_rig_players,
                    drive_animations,
                    engine::systems(rect_select, order_move, focus_camera_on_selection)
                        .run_if(engine::in_state(game::AppState::InGame))
                        .run_if(console::console_closed)
                        .run_if(game::no_modal),
                    engine::systems(spawn_debug_troops, trigger_punch, auto_troops)
                        .run_if(engine::in_state(game::AppState::InGame)),
                    sync_selection_rings, update_selection_rings, draw_selected_route, resolve_hand_bones,
                    equip_items, sync_carry_labels, update_carry_labels));
  app.add_systems(engine::OnExit(game::AppState::InGame), engine::systems(clear_selection_ui, clear_carry_labels));
}

}  // namespace quarn::plugins::units
