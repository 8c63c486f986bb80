#include "input/console_bind.hpp"

#include <fmt/format.h>

#include "quarn/core/log.hpp"

namespace quarn::input {

using plugins::console::ConsoleCommand;

std::string controls_report(const InputState& state, const PadInfo& pad) {
  return fmt::format("piattaforma {} · schema {} · glifi {} · controller {}", platform_name(state.platform),
                     state.scheme == InputScheme::Gamepad ? "Controller" : "Keyboard & mouse",
                     glyph_style_name(state.glyphs), pad.connected ? pad.name : std::string("nessuno"));
}

core::Result<std::string> apply_bind(Bindings& bindings, net::ControlsConfig& controls, GlyphStyle glyphs,
                                     const std::string& action, const std::string& key) {
  auto a = parse_action_id(action);
  if (!a) return core::Error(fmt::format("/bind: azione ignota '{}' (vedi le impostazioni → Controls)", action));
  auto b = parse_binding(key);
  if (!b) return core::Error(fmt::format("/bind: input ignoto '{}'", key));
  set_binding(bindings, *a, b->is_gamepad(), *b);
  controls.bindings = bindings_to_settings(bindings);
  return fmt::format("bind {} → {}", action_id(*a), binding_label(*b, glyphs));
}

void apply_console_bind(engine::MessageReader<ConsoleCommand> commands, engine::Res<InputState> state,
                        engine::Res<PadInfo> pad, engine::ResMut<net::Settings> settings,
                        engine::Res<net::SettingsWriter> writer, engine::ResMut<Bindings> bindings) {
  for (const ConsoleCommand& c : commands.read()) {
    if (std::holds_alternative<ConsoleCommand::Controls>(c.value)) {
      core::tagged("input", "{}", controls_report(*state, *pad));
      continue;
    }
    const auto* bind = std::get_if<ConsoleCommand::Bind>(&c.value);
    if (!bind) continue;
    auto done = apply_bind(*bindings, settings->controls, state->glyphs, bind->action, bind->key);
    if (!done) {
      core::log("input")->warn("{}", done.error().what());
      continue;
    }
    writer->save(*settings);
    core::log("input")->info("{}", *done);
  }
}

}  // namespace quarn::input
