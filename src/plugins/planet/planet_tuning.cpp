/*
 * Applies console commands to the planet's build parameters and layer switches. tune_exaggeration
 * passes the commands through apply_tuning and queues a single rebuild if any of them changed a
 * parameter, while toggle_layers picks the layer commands out of the same message type and flips
 * flags without a rebuild.
 */
#include "plugins/planet/planet_tuning.hpp"

#include "plugins/planet/chunk_systems.hpp"
#include "quarn/core/log.hpp"

namespace quarn::plugins::planet {
namespace {

auto logger() { return core::log("quarn_game::plugins::planet"); }

}  // namespace

bool apply_tuning(PlanetConfig& config, const console::ConsoleCommandKind& command) {
  if (const auto* c = std::get_if<console::ExaggerationCommand>(&command)) {
    // The clamped value is what gets stored and logged, so the log line can differ from the number
    // typed. The two branches below work the same way.
    config.exaggeration = clamp_exaggeration(c->value);
    logger()->info("esagerazione ×{:.1f}", config.exaggeration);
    return true;
  }
  if (const auto* c = std::get_if<console::RiverScaleCommand>(&command)) {
    config.river_scale = clamp_river_scale(c->value);
    logger()->info("scala fiumi ×{:.0f}", config.river_scale);
    return true;
  }
  if (const auto* c = std::get_if<console::TreeScaleCommand>(&command)) {
    config.tree_scale = clamp_tree_scale(c->value);
    logger()->info("scala alberi ×{:.2f}", config.tree_scale);
    return true;
  }
  return false;
}

void tune_exaggeration(engine::MessageReader<console::ConsoleCommand> commands, engine::ResMut<PlanetConfig> config,
                       engine::Commands cmd) {
  bool rebuild = false;
  for (const console::ConsoleCommand& c : commands.read()) {
    if (std::holds_alternative<console::LayerCommand>(c.command)) continue;
    if (std::holds_alternative<console::FoliageCommand>(c.command)) continue;  // the settings' own sync handles it
    // apply_tuning stands on the left so that it runs for every tuning command; with the operands
    // swapped, || would skip it once `rebuild` is true.
    rebuild = apply_tuning(*config, c.command) || rebuild;
  }
  // Queued as a command because rebuild_chunks needs the whole World, which this system does not
  // hold.
  if (rebuild) cmd.add([](engine::World& w) { rebuild_chunks(w, false); });
}

void toggle_layers(engine::MessageReader<console::ConsoleCommand> commands, engine::ResMut<LayerToggles> layers) {
  for (const console::ConsoleCommand& c : commands.read()) {
    const auto* l = std::get_if<console::LayerCommand>(&c.command);
    if (!l) continue;
    switch (l->layer) {
      // Each command flips its flag, so two for the same layer in one frame cancel out. Numbers
      // outside 0 to 3 are ignored.
      case 0: layers->water = !layers->water; break;
      case 1: layers->terrain = !layers->terrain; break;
      case 2: layers->river = !layers->river; break;
      case 3: layers->trees = !layers->trees; break;
      default: break;
    }
  }
}

}  // namespace quarn::plugins::planet
