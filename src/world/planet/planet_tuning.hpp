#pragma once
// The planet's link to the graphics settings and the developer console.
//
// sync_graphics applies the terrain level (level-of-detail factor, finest and
// coarsest levels) and the foliage level on the first frame, and again with a
// rebuild of every chunk and the queued tree layers whenever the terrain or
// foliage setting changed. "/exaggeration", "/riverscale" and "/treescale" set
// build parameters and rebuild every chunk (once per frame, after the last
// command); "/foliage" sets or cycles the foliage setting and saves the
// settings (the change detection then brings the rebuild); "/layer" shows or
// hides a layer without rebuilding.

#include <optional>

#include "settings/settings.hpp"
#include "settings/settings_writer.hpp"
#include "shared/console_types.hpp"
#include "world/graphics/graphics_changed.hpp"
#include "world/planet/planet_config.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/system.hpp"

namespace quarn::plugins::planet {

// Applies one tuning command; true when the chunks must be rebuilt. Logs the line of the command.
bool apply_tuning(PlanetConfig& config, const console::ConsoleCommand& command);

// Writes the terrain level's row and the foliage level of `graphics` into `config`.
void apply_graphics(PlanetConfig& config, const net::GraphicsConfig& graphics);

// "/foliage": the level set (at most 4) or the next one (4 wraps to 0); the preset follows. Logs the new level.
void apply_foliage(net::GraphicsConfig& graphics, std::optional<std::uint8_t> level);

void sync_graphics(engine::MessageReader<graphics::GraphicsChanged> changes,
                   std::optional<engine::Res<net::Settings>> settings, engine::ResMut<PlanetConfig> config,
                   engine::Local<bool> applied, engine::Commands cmd);
void tune_exaggeration(engine::MessageReader<console::ConsoleCommand> commands, engine::ResMut<PlanetConfig> config,
                       std::optional<engine::ResMut<net::Settings>> settings,
                       std::optional<engine::Res<net::SettingsWriter>> writer, engine::Commands cmd);
void toggle_layers(engine::MessageReader<console::ConsoleCommand> commands, engine::ResMut<LayerToggles> layers);

}  // namespace quarn::plugins::planet
