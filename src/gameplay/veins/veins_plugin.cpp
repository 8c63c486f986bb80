/*
 * Registers the resources, messages, "/mine" command and systems of the ore veins. The command
 * merely emits a MineCommand, which mine_debug handles at the end of the Update chain using the
 * vein that vein_hover has just found.
 */
#include "gameplay/veins/veins_plugin.hpp"

#include "gameplay/veins/vein_assets.hpp"
#include "gameplay/veins/vein_generation.hpp"
#include "gameplay/veins/vein_hover.hpp"
#include "gameplay/veins/vein_patches.hpp"
#include "gameplay/veins/vein_registry.hpp"
#include "shared/console_registry.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::game::veins {

void VeinsPlugin::build(engine::App& app) const {
  app.insert_resource(VeinsDiag{plugins::stats::register_stats_domain(app, "veins")});
  app.add_message<VeinsMsg>();
  app.add_message<MineCommand>();
  plugins::console::add_console_command(
      app, {"/mine", "mine the vein under the cursor", protocol::Role::User, 160,
            [](const plugins::console::CommandLine&, plugins::console::CommandOutput& out) {
              return out.emit(MineCommand{});
            }});
  app.init_resource<VeinRegistry>().init_resource<VeinGen>().init_resource<HoveredVein>();
  app.add_systems(engine::Startup, engine::systems(setup_vein_assets, setup_popover));
  // The order matters: a delivered list is in the table before server amounts are compared with
  // it, and culling fills the queue before it is drained. Culling alone is slowed to once per 0.15
  // s; the queue is still drained each frame.
  app.add_systems(engine::Update,
                  engine::chain(kick_generation, poll_generation, apply_vein_messages,
                                engine::SystemConfigs(cull_vein_patches).run_if(engine::on_timer(0.15)),
                                drain_vein_spawn, place_vein_rocks, retint_vein_rocks, vein_hover, mine_debug));
  app.add_systems(engine::Update, engine::systems(measure_veins).run_if(engine::on_timer(0.5)));
}

}  // namespace quarn::game::veins
