/*
 * Turns the command line, the environment and the saved settings into a configured app. Overrides
 * are applied to the settings first, then the window is described from them, and last both records
 * become resources and the plugins are added. That order lets a plugin find the launch arguments
 * and the final settings while it builds.
 */
#include "main/game_app.hpp"

#include "game/game_plugin.hpp"
#include "net/net_plugin.hpp"
#include "net/settings.hpp"
#include "plugins/graphics/preset_override.hpp"
#include "plugins/hud/hud_plugin.hpp"
#include "plugins/ui_font/ui_font_plugin.hpp"
#include "plugins/update_check/update_check_plugin.hpp"
#include "plugins/window_icon/window_icon_plugin.hpp"
#include "quarn/core/env.hpp"
#include "quarn/engine/audio/audio.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/ui/ui_plugin.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::launch {

void assemble_game(engine::App& app, const std::vector<std::string>& args, const LaunchEnv& env,
                   const GameAppOptions& options) {
  LaunchArgs launch = parse_launch_args(args, env);
  net::Settings settings = net::Settings::load();
  // The override changes the loaded settings in memory; nothing here writes them back.
  if (auto preset = plugins::graphics::preset_override(args, core::env_string("QUARN_PRESET"))) {
    net::apply_preset(settings.graphics, *preset);
  }
  // Applied after the preset, so the flag has the last word on the display mode.
  if (has_arg(args, "--windowed")) settings.graphics.display_mode = net::DisplayMode::Windowed;
  engine::register_asset_source(app);
  engine::DefaultPlugins defaults = options.window ? engine::DefaultPlugins{} : engine::DefaultPlugins::headless();
  // Must come before the settings are moved into their resource below.
  defaults.window.primary_window = game_window(settings.graphics);
  // The night blue behind the menus, given in sRGB.
  app.insert_resource(engine::render::ClearColor{engine::ui::Color::srgba(0.004f, 0.006f, 0.015f).linear});
  app.insert_resource(std::move(launch));
  app.insert_resource(std::move(settings));
  app.add_plugins(defaults);
  if (options.render) app.add_plugins(engine::render::RenderPlugin{});
  app.add_plugins(engine::ui::UiPlugin{}, engine::audio::AudioPlugin{});
  // The font plugin needs the font store while it builds, so it follows UiPlugin.
  app.add_plugins(plugins::ui_font::UiFontPlugin{}, plugins::window_icon::WindowIconPlugin{},
                  plugins::update_check::UpdateCheckPlugin{});
  app.add_plugins(net::NetPlugin{options.net}, game::GamePlugin{}, plugins::hud::HudPlugin{});
}

}  // namespace quarn::launch
