/*
 * Carries a typed console line to the live bindings in two stages. The command handlers see just
 * the line and its output, so they emit an InputConsoleCommand, and apply_console_bind later reads
 * those messages with the bindings and settings at hand. A bind changes the live Bindings first,
 * then the settings' map is derived from them, and the settings are saved once that has succeeded.
 */
#include "input/console_bind.hpp"

#include <fmt/format.h>

#include "shared/console_registry.hpp"
#include "quarn/core/log.hpp"

namespace quarn::input {

namespace console = plugins::console;

void add_input_console_commands(engine::App& app) {
  app.add_message<InputConsoleCommand>();
  console::add_console_command(
      app, {"/bind <action> <key>", "rebind a command (key, `lmb`, `padx`…)", protocol::Role::User, 30,
            [](const console::CommandLine& l, console::CommandOutput& out) -> std::string {
              // A second argument implies a first, so this one test covers both dereferences
              // below.
              if (!l.arg(1)) return "usage: /bind <action> <key>  (see /help)";
              return out.emit(InputConsoleCommand{InputConsoleCommand::Bind{std::string(*l.arg(0)), std::string(*l.arg(1))}});
            }});
  console::add_console_command(app, {"/controls", "show platform, input scheme and detected controller",
                                     protocol::Role::User, 40,
                                     [](const console::CommandLine&, console::CommandOutput& out) {
                                       return out.emit(InputConsoleCommand{InputConsoleCommand::Controls{}});
                                     }});
}

std::string controls_report(const InputState& state, const PadInfo& pad) {
  return fmt::format("piattaforma {} · schema {} · glifi {} · controller {}", platform_name(state.platform),
                     state.scheme == InputScheme::Gamepad ? "Controller" : "Keyboard & mouse",
                     glyph_style_name(state.glyphs), pad.connected ? pad.name : std::string("nessuno"));
}

// Both texts are parsed before anything is written, so a refused bind leaves the bindings and the
// controls as they were.
core::Result<std::string> apply_bind(Bindings& bindings, net::ControlsConfig& controls, GlyphStyle glyphs,
                                     const std::string& action, const std::string& key) {
  auto a = parse_action_id(action);
  if (!a) return core::Error(fmt::format("/bind: azione ignota '{}' (vedi le impostazioni → Controls)", action));
  auto b = parse_binding(key);
  if (!b) return core::Error(fmt::format("/bind: input ignoto '{}'", key));
  // The parsed input itself decides the device class: binding chat to F2 replaces its keyboard or
  // mouse binding and keeps its gamepad one.
  set_binding(bindings, *a, b->is_gamepad(), *b);
  // sync_bindings rebuilds the live bindings from this map whenever the settings change, so a bind
  // missing here would be lost then.
  controls.bindings = bindings_to_settings(bindings);
  return fmt::format("bind {} → {}", action_id(*a), binding_label(*b, glyphs));
}

void apply_console_bind(engine::MessageReader<InputConsoleCommand> commands, engine::Res<InputState> state,
                        engine::Res<PadInfo> pad, engine::ResMut<net::Settings> settings,
                        engine::Res<net::SettingsWriter> writer, engine::ResMut<Bindings> bindings) {
  for (const InputConsoleCommand& c : commands.read()) {
    if (std::holds_alternative<InputConsoleCommand::Controls>(c.value)) {
      core::tagged("input", "{}", controls_report(*state, *pad));
      continue;
    }
    const auto* bind = std::get_if<InputConsoleCommand::Bind>(&c.value);
    if (!bind) continue;
    auto done = apply_bind(*bindings, settings->controls, state->glyphs, bind->action, bind->key);
    if (!done) {
      core::log("input")->warn("{}", done.error().what());
      continue;
    }
    // Reached only after a successful bind; a refused one is logged and the loop goes on with the
    // next message.
    writer->save(*settings);
    core::log("input")->info("{}", *done);
  }
}

}  // namespace quarn::input
