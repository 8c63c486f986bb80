/*
 * Carries console commands and graphics settings into PlanetConfig and LayerToggles. The console
 * handlers parse text and emit a PlanetCommand; tune_exaggeration and toggle_layers both read
 * those messages in the frame chain and act on their own kinds. Scale commands change PlanetConfig
 * directly and queue one rebuild. Foliage takes a longer way: the command edits the stored
 * settings, and sync_graphics copies them into PlanetConfig once a GraphicsChanged asks for it.
 */
#include "world/planet/planet_tuning.hpp"

#include <fmt/format.h>
#include "shared/console_registry.hpp"
#include "world/planet/chunk_systems.hpp"
#include "quarn/core/log.hpp"

namespace quarn::plugins::planet {
namespace {

auto logger() { return core::log("quarn_game::plugins::planet"); }

using Command = PlanetCommand;
using console::CommandLine;
using console::CommandOutput;
using protocol::Role;

// The numbers must match the cases in toggle_layers. A missing or unknown word falls through to
// the usage text.
std::string layer(const CommandLine& l, CommandOutput& out) {
  auto a = l.arg(0).value_or("");
  if (a == "water") return out.emit(Command{Command::Layer{0}});
  if (a == "terrain") return out.emit(Command{Command::Layer{1}});
  if (a == "river") return out.emit(Command{Command::Layer{2}});
  if (a == "trees") return out.emit(Command{Command::Layer{3}});
  return "usage: /layer water|terrain|river|trees";
}

// "/exaggeration <x>", "/riverscale <x>", "/treescale <x>": a finite number.
template <typename Scale>
std::string scale(const CommandLine& l, CommandOutput& out) {
  // Only the parsing is checked here; apply_tuning applies the range later, so "/treescale 50" is
  // accepted and becomes 8.
  auto v = console::whole_finite<float>(l.arg(0));
  if (!v) return fmt::format("usage: {} <x>", l.word());
  return out.emit(Command{Scale{*v}});
}

std::string foliage(const CommandLine& l, CommandOutput& out) {
  auto a = l.arg(0);
  auto level = [&](std::optional<std::uint8_t> v) { return out.emit(Command{Command::Foliage{v}}); };
  // No argument asks for the next level, which apply_foliage works out from the setting in force
  // when the message is read.
  if (!a) return level(std::nullopt);
  if (*a == "potato") return level(0);
  if (*a == "low") return level(1);
  if (*a == "med" || *a == "medium") return level(2);
  if (*a == "high") return level(3);
  if (*a == "ultra") return level(4);
  // The numbers 0 to 4 work as well as the names; 5 falls through to the usage text.
  if (auto n = console::whole_unsigned<std::uint8_t>(a); n && *n < 5) return level(*n);
  return "usage: /foliage [potato|low|medium|high|ultra]";
}

}  // namespace

void add_planet_console_commands(engine::App& app) {
  app.add_message<PlanetCommand>();
  console::add_console_command(app, {"/layer <water|terrain|river|trees>", "toggle render layers", Role::User, 70, layer});
  console::add_console_command(
      app, {"/exaggeration <x>", "relief exaggeration (absolute)", Role::User, 80, scale<Command::Exaggeration>});
  console::add_console_command(
      app, {"/riverscale <x>", "river width scale (absolute)", Role::User, 90, scale<Command::RiverScale>});
  console::add_console_command(app,
                               {"/treescale <x>", "tree scale (absolute)", Role::User, 100, scale<Command::TreeScale>});
  console::add_console_command(app, {"/foliage [potato|low|medium|high|ultra]", "foliage quality (distance/density)",
                                     Role::User, 110, foliage});
}

// Stores the clamped value before logging, so the log shows what is in force rather than what was
// typed: "/exaggeration 100" logs 40.0.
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
  // Layer and Foliage commands end here; they change no build parameter, so they ask for no
  // rebuild.
  return false;
}

void apply_graphics(PlanetConfig& config, const net::GraphicsConfig& graphics) {
  const TerrainLevel level = terrain_level(graphics.terrain);
  config.lod_factor = level.lod_factor;
  config.max_level = level.max_level;
  config.min_level = level.min_level;
  // Copied without a bound, because foliage_level limits the row each time it is looked up.
  config.foliage = graphics.foliage;
}

void apply_foliage(net::GraphicsConfig& graphics, std::optional<std::uint8_t> level) {
  // A given 9 becomes 4; with none given, 4 moves to (4 + 1) % 5 = 0. The modulo also brings a
  // stored value above 4 back into range.
  graphics.foliage = level ? std::min<std::uint8_t>(*level, 4) : static_cast<std::uint8_t>((graphics.foliage + 1) % 5);
  net::match_preset(graphics);
  const FoliageLevel f = foliage_level(graphics.foliage);
  logger()->info("qualità fogliame: {} (dist {:.0f}, max {})", f.name, f.range, f.budget);
}

void sync_graphics(engine::MessageReader<graphics::GraphicsChanged> changes,
                   std::optional<engine::Res<net::Settings>> settings, engine::ResMut<PlanetConfig> config,
                   engine::Local<bool> applied, engine::Commands cmd) {
  bool rebuild = false;
  // Several changes in one frame fold into a single rebuild.
  for (const graphics::GraphicsChanged& c : changes.read()) rebuild = rebuild || c.rebuild_terrain;
  if (!settings) return;  // tools and tests without settings keep their configuration
  // The first run with settings applies them even without a change message, and then queues no
  // rebuild; afterwards only a change that asks for a terrain rebuild gets past this line.
  if (!rebuild && *applied) return;
  *applied = true;
  apply_graphics(*config, (*settings)->graphics);
  // The rebuild needs the World, so it is queued as a command; PlanetConfig already holds the new
  // values when it runs.
  if (rebuild) cmd.add([](engine::World& w) { rebuild_chunks(w, true); });
}

void tune_exaggeration(engine::MessageReader<Command> commands, engine::ResMut<PlanetConfig> config,
                       std::optional<engine::ResMut<net::Settings>> settings,
                       std::optional<engine::Res<net::SettingsWriter>> writer, engine::Commands cmd) {
  bool rebuild = false;
  for (const Command& c : commands.read()) {
    if (const auto* f = std::get_if<Command::Foliage>(&c.value)) {
      // Without settings there is nothing to edit and the command is dropped; without a writer the
      // change is made but not saved.
      if (!settings) continue;
      apply_foliage((*settings)->graphics, f->level);
      if (writer) (*writer)->save(**settings);
      continue;
    }
    // apply_tuning stands left of the || so that it runs for each scale command. The other way
    // round, the first true would skip the commands after it.
    rebuild = apply_tuning(*config, c) || rebuild;
  }
  if (rebuild) cmd.add([](engine::World& w) { rebuild_chunks(w, false); });
}

void toggle_layers(engine::MessageReader<Command> commands, engine::ResMut<LayerToggles> layers) {
  for (const Command& c : commands.read()) {
    const auto* l = std::get_if<Command::Layer>(&c.value);
    if (!l) continue;
    // Each message flips a flag, so two "/layer water" in one frame cancel out.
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
