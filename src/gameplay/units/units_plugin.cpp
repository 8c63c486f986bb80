/*
 * Wires the units feature into the app: statistics paths, messages, the punch command, resources
 * and systems. Most systems form one chain per update, from the server's messages through rigs and
 * animation to the player's input, and then rings, route and labels. Run conditions on parts of
 * that chain decide when input and debug commands count.
 */
#include "gameplay/units/units_plugin.hpp"

#include "gameplay/ambient_audio/ambient_audio_types.hpp"
#include "gameplay/units/pad_crosshair.hpp"
#include "gameplay/units/unit_anim.hpp"
#include "gameplay/units/unit_assets.hpp"
#include "gameplay/units/unit_equipment.hpp"
#include "gameplay/units/unit_motion.hpp"
#include "gameplay/units/unit_orders.hpp"
#include "gameplay/units/unit_records.hpp"
#include "gameplay/units/unit_selection.hpp"
#include "gameplay/units/unit_troops.hpp"
#include "gameplay/units/units_types.hpp"
#include "input/input_state.hpp"
#include "input/pad_nav.hpp"
#include "kit/stats/stats_types.hpp"
#include "shared/app_state.hpp"
#include "shared/console_registry.hpp"
#include "shared/ui_modal.hpp"

namespace quarn::plugins::units {

void UnitsPlugin::build(engine::App& app) const {
  const stats::DomainPaths paths = stats::register_stats_domain(app, "units");
  app.insert_resource(UnitsDiag{paths.count, paths.ram, paths.vram});
  // spawn_debug_troops reads SpawnClicked and rect_select writes PlayVoiceSfx, so these queues are
  // registered here beside the units' own.
  app.add_message<game::units::UnitsMsg>()
      .add_message<PunchCommand>()
      .add_message<console::SpawnClicked>()
      .add_message<ambient_audio::PlayVoiceSfx>();
  // The handler touches no unit; it only emits a PunchCommand into the queue registered above.
  console::add_console_command(app, {"/punch", "punch animation (selected units)", protocol::Role::User, 170,
                                     [](const console::CommandLine&, console::CommandOutput& out) {
                                       return out.emit(PunchCommand{});
                                     }});
  app.init_resource<UnitRegistry>().init_resource<DragSelect>().init_resource<RightClick>();
  app.init_resource<RouteDrawCache>().init_resource<input::InputState>().init_resource<console::ConsoleState>();
  app.init_resource<game::UiModal>();
  app.add_systems(engine::Startup, setup_unit_assets);
  // Measured twice a second and outside the chain, so it has no fixed place among the chained
  // systems.
  app.add_systems(engine::Update, engine::systems(measure_units).run_if(engine::on_timer(0.5)));
  // Selection, orders and camera focus need a running game, a closed console and no modal, so
  // typing or clicking in those does not move units. The debug group needs only the running game,
  // because its commands come from the console and would otherwise wait for it to close. The ring
  // systems follow rect_select, which changes the selection they show.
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
  // rect_select stops running outside InGame, so it could not remove a rectangle left by an
  // unfinished drag.
  app.add_systems(engine::OnExit(game::AppState::InGame), engine::systems(clear_selection_ui, clear_carry_labels));
  // The gamepad's crosshair selects and targets units: it joins the input
  // layer's pointer where that layer runs.
  if (app.is_plugin_added<input::PadNavPlugin>()) input::add_crosshair_systems(app);
}

}  // namespace quarn::plugins::units
