#include "world/planet/planet_tuning.hpp"

#include "world/planet/chunk_systems.hpp"
#include "quarn/core/log.hpp"

namespace quarn::plugins::planet {
namespace {

auto logger() { return core::log("quarn_game::plugins::planet"); }

using Command = console::ConsoleCommand;

}  // namespace

bool apply_tuning(PlanetConfig& config, const Command& command) {
  if (const auto* c = std::get_if<Command::Exaggeration>(&command.value)) {
    config.exaggeration = clamp_exaggeration(c->value);
    logger()->info("esagerazione ×{:.1f}", config.exaggeration);
    return true;
  }
  if (const auto* c = std::get_if<Command::RiverScale>(&command.value)) {
    config.river_scale = clamp_river_scale(c->value);
    logger()->info("scala fiumi ×{:.0f}", config.river_scale);
    return true;
  }
  if (const auto* c = std::get_if<Command::TreeScale>(&command.value)) {
    config.tree_scale = clamp_tree_scale(c->value);
    logger()->info("scala alberi ×{:.2f}", config.tree_scale);
    return true;
  }
  return false;
}

void apply_graphics(PlanetConfig& config, const net::GraphicsConfig& graphics) {
  const TerrainLevel level = terrain_level(graphics.terrain);
  config.lod_factor = level.lod_factor;
  config.max_level = level.max_level;
  config.min_level = level.min_level;
  config.foliage = graphics.foliage;
}

void apply_foliage(net::GraphicsConfig& graphics, std::optional<std::uint8_t> level) {
  graphics.foliage = level ? std::min<std::uint8_t>(*level, 4) : static_cast<std::uint8_t>((graphics.foliage + 1) % 5);
  net::match_preset(graphics);
  const FoliageLevel f = foliage_level(graphics.foliage);
  logger()->info("qualità fogliame: {} (dist {:.0f}, max {})", f.name, f.range, f.budget);
}

void sync_graphics(engine::MessageReader<graphics::GraphicsChanged> changes,
                   std::optional<engine::Res<net::Settings>> settings, engine::ResMut<PlanetConfig> config,
                   engine::Local<bool> applied, engine::Commands cmd) {
  bool rebuild = false;
  for (const graphics::GraphicsChanged& c : changes.read()) rebuild = rebuild || c.rebuild_terrain;
  if (!settings) return;  // tools and tests without settings keep their configuration
  if (!rebuild && *applied) return;
  *applied = true;
  apply_graphics(*config, (*settings)->graphics);
  if (rebuild) cmd.add([](engine::World& w) { rebuild_chunks(w, true); });
}

void tune_exaggeration(engine::MessageReader<Command> commands, engine::ResMut<PlanetConfig> config,
                       std::optional<engine::ResMut<net::Settings>> settings,
                       std::optional<engine::Res<net::SettingsWriter>> writer, engine::Commands cmd) {
  bool rebuild = false;
  for (const Command& c : commands.read()) {
    if (const auto* f = std::get_if<Command::Foliage>(&c.value)) {
      if (!settings) continue;
      apply_foliage((*settings)->graphics, f->level);
      if (writer) (*writer)->save(**settings);
      continue;
    }
    rebuild = apply_tuning(*config, c) || rebuild;
  }
  if (rebuild) cmd.add([](engine::World& w) { rebuild_chunks(w, false); });
}

void toggle_layers(engine::MessageReader<Command> commands, engine::ResMut<LayerToggles> layers) {
  for (const Command& c : commands.read()) {
    const auto* l = std::get_if<Command::Layer>(&c.value);
    if (!l) continue;
    switch (l->layer) {
      case 0: layers->water = !layers->water; break;
      case 1: layers->terrain = !layers->terrain; break;
      case 2: layers->river = !layers->river; break;
      case 3: layers->trees = !layers->trees; break;
      default: break;
    }
  }
}

}  // namespace quarn::plugins::planet
