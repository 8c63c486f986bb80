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

#include <cstdint>
#include <optional>
#include <variant>

#include "settings/settings.hpp"
#include "settings/settings_writer.hpp"
#include "world/graphics/graphics_changed.hpp"
#include "world/planet/planet_config.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/system.hpp"

namespace quarn::plugins::planet {

// The planet's console commands.
struct PlanetCommand {
  // "/layer water|terrain|river|trees": 0 water, 1 terrain, 2 river, 3 trees.
  struct Layer {
    std::uint8_t layer = 0;
  };
  // "/exaggeration <x>", "/riverscale <x>", "/treescale <x>".
  struct Exaggeration {
    float value = 0.0f;
  };
  struct RiverScale {
    float value = 0.0f;
  };
  struct TreeScale {
    float value = 0.0f;
  };
  // "/foliage [potato|low|medium|high|ultra]": 0–4; none cycles.
  struct Foliage {
    std::optional<std::uint8_t> level;
  };
  std::variant<Layer, Exaggeration, RiverScale, TreeScale, Foliage> value;
};

// Adds "/layer", "/exaggeration", "/riverscale", "/treescale" and "/foliage".
void add_planet_console_commands(engine::App& app);

// Applies one tuning command; true when the chunks must be rebuilt. Logs the line of the command.
bool apply_tuning(PlanetConfig& config, const PlanetCommand& command);

// Writes the terrain level's row and the foliage level of `graphics` into `config`.
void apply_graphics(PlanetConfig& config, const net::GraphicsConfig& graphics);

// "/foliage": the level set (at most 4) or the next one (4 wraps to 0); the preset follows. Logs the new level.
void apply_foliage(net::GraphicsConfig& graphics, std::optional<std::uint8_t> level);

void sync_graphics(engine::MessageReader<graphics::GraphicsChanged> changes,
                   std::optional<engine::Res<net::Settings>> settings, engine::ResMut<PlanetConfig> config,
                   engine::Local<bool> applied, engine::Commands cmd);
void tune_exaggeration(engine::MessageReader<PlanetCommand> commands, engine::ResMut<PlanetConfig> config,
                       std::optional<engine::ResMut<net::Settings>> settings,
                       std::optional<engine::Res<net::SettingsWriter>> writer, engine::Commands cmd);
void toggle_layers(engine::MessageReader<PlanetCommand> commands, engine::ResMut<LayerToggles> layers);

}  // namespace quarn::plugins::planet
