#pragma once
// The planet's console tuning: "/exaggeration", "/riverscale" and "/treescale"
// set build parameters and rebuild every chunk (once per frame, after the last
// command); "/layer" shows or hides a layer without rebuilding.

#include "plugins/console/console_command.hpp"
#include "plugins/planet/planet_config.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/system.hpp"

namespace quarn::plugins::planet {

// Applies one tuning command; true when the chunks must be rebuilt. Logs the line of the command.
bool apply_tuning(PlanetConfig& config, const console::ConsoleCommandKind& command);

void tune_exaggeration(engine::MessageReader<console::ConsoleCommand> commands, engine::ResMut<PlanetConfig> config,
                       engine::Commands cmd);
void toggle_layers(engine::MessageReader<console::ConsoleCommand> commands, engine::ResMut<LayerToggles> layers);

}  // namespace quarn::plugins::planet
