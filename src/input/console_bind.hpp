#pragma once
// The input layer's console commands: "/bind <action> <key>" rebinds and
// stores the bindings in the settings, "/controls" reports the platform,
// scheme, glyphs and controller.

#include <string>
#include <variant>

#include "input/config.hpp"
#include "input/device.hpp"
#include "input/input_state.hpp"
#include "settings/settings.hpp"
#include "settings/settings_writer.hpp"
#include "quarn/core/result.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/system.hpp"

namespace quarn::input {

struct InputConsoleCommand {
  struct Controls {};
  // "/bind <action> <key>", both lower case.
  struct Bind {
    std::string action;
    std::string key;
  };
  std::variant<Controls, Bind> value;
};

// Adds "/bind" and "/controls" to the console.
void add_input_console_commands(engine::App& app);

// The "/controls" report line (without the "[input] " tag).
std::string controls_report(const InputState& state, const PadInfo& pad);
// Applies one bind to the bindings and the settings' map; the log line
// ("bind chat → F2") or the warning that refused it.
core::Result<std::string> apply_bind(Bindings& bindings, net::ControlsConfig& controls, GlyphStyle glyphs,
                                     const std::string& action, const std::string& key);

void apply_console_bind(engine::MessageReader<InputConsoleCommand> commands,
                        engine::Res<InputState> state, engine::Res<PadInfo> pad, engine::ResMut<net::Settings> settings,
                        engine::Res<net::SettingsWriter> writer, engine::ResMut<Bindings> bindings);

}  // namespace quarn::input
