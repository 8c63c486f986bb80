/*
 * Fills an App with what a run of the client needs but does not start it; the caller runs it
 * afterwards. Launch options and settings are worked out first, because the window description and
 * the resources derive from them. They are then moved into the app as resources before the first
 * plugin is added, and the plugins follow in a fixed sequence that new ones have to be fitted
 * into.
 */
#include "app/game_app.hpp"

#include "app/window_icon/window_icon_plugin.hpp"
#include "dev/console/console_plugin.hpp"
#include "dev/debug_ui/debug_ui_plugin.hpp"
#include "dev/screenshot/screenshot_plugin.hpp"
#include "dev/stats/stats_plugin.hpp"
#include "flow/game_plugin.hpp"
#include "flow/update_check/update_check_plugin.hpp"
#include "gameplay/ambient_audio/ambient_audio_plugin.hpp"
#include "gameplay/borders/borders_plugin.hpp"
#include "gameplay/buildings/buildings_plugin.hpp"
#include "gameplay/buildings/farm_buildings.hpp"
#include "gameplay/buildings/placement/placement_plugin.hpp"
#include "gameplay/chat/chat_plugin.hpp"
#include "gameplay/fog/fog_plugin.hpp"
#include "gameplay/guilds/guilds_plugin.hpp"
#include "gameplay/path_debug/path_debug_plugin.hpp"
#include "gameplay/units/units_plugin.hpp"
#include "gameplay/veins/veins_plugin.hpp"
#include "hud/hud_plugin.hpp"
#include "input/input_plugin.hpp"
#include "kit/composite/composite_plugin.hpp"
#include "kit/shaders/game_shaders.hpp"
#include "kit/ui_font/ui_font_plugin.hpp"
#include "net/net_plugin.hpp"
#include "settings/config_dir.hpp"
#include "settings/settings.hpp"
#include "settings/settings_writer.hpp"
#include "world/camera/camera_plugin.hpp"
#include "world/clock/clock_plugin.hpp"
#include "world/farm/farm_plugin.hpp"
#include "world/grading/grading_plugin.hpp"
#include "world/graphics/graphics_plugin.hpp"
#include "world/graphics/preset_override.hpp"
#include "world/grass/grass_extension.hpp"
#include "world/ocean/ocean_plugin.hpp"
#include "world/planet/planet_plugin.hpp"
#include "world/rivers/rivers_plugin.hpp"
#include "world/scatter/scatter_plugin.hpp"
#include "world/sky/atmosphere_fx.hpp"
#include "world/sky/sky_plugin.hpp"
#include "world/trees/trees_plugin.hpp"
#include "world/weather/weather_plugin.hpp"
#include "quarn/core/env.hpp"
#include "quarn/engine/audio/audio.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/scene/scene.hpp"
#include "quarn/engine/ui/ui_plugin.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::launch {

void assemble_game(engine::App& app, const std::vector<std::string>& args, const LaunchEnv& env,
                   const GameAppOptions& options) {
  LaunchArgs launch = parse_launch_args(args, env);
  net::Settings settings = net::Settings::load();
  // Has to precede game_window, so that a forced display mode already shapes the window.
  // QUARN_PRESET is read from the process here, not from env, and a valid --preset argument takes
  // precedence over it. The forced values count for this run only: a later save still writes what
  // the settings held before.
  plugins::graphics::apply_run_overrides(settings, args, core::env_string("QUARN_PRESET"));
  engine::register_asset_source(app);
  // options.window only picks the set of default plugins; rendering is decided separately further
  // down, so a run can have a renderer without a window.
  engine::DefaultPlugins defaults = options.window ? engine::DefaultPlugins{} : engine::DefaultPlugins::headless();
  defaults.window.primary_window = game_window(settings.graphics);
  // The night blue behind the menus, given in sRGB.
  app.insert_resource(engine::render::ClearColor{engine::ui::Color::srgba(0.004f, 0.006f, 0.015f).linear});
  // From here on launch and then settings are moved-from and must not be read again; later lines
  // take what they need from args and options.
  app.insert_resource(std::move(launch));
  app.insert_resource(std::move(settings));
  app.insert_resource(net::SettingsWriter(net::app_dir()));
  app.add_plugins(defaults);
  if (options.render) {
    engine::render::RenderPlugin render;
    // The game's shaders must be added before the next line, which moves the render plugin into
    // the app. With options.render off, neither the plugin nor these shaders are added here.
    render.shaders.add(plugins::game_shaders());
    app.add_plugins(std::move(render));
  }
  // Adds the scene plugin only when none of the plugins added so far has brought it along, so the
  // app has one whether or not the renderer was added, and does not get a second.
  if (!app.is_plugin_added<engine::scene::ScenePlugin>()) app.add_plugins(engine::scene::ScenePlugin{});
  app.add_plugins(engine::ui::UiPlugin{}, engine::audio::AudioPlugin{});
  app.add_plugins(input::InputPlugin{});
  app.add_plugins(plugins::composite::CompositePlugin{});
  app.add_plugins(plugins::ui_font::UiFontPlugin{}, plugins::window_icon::WindowIconPlugin{},
                  plugins::update_check::UpdateCheckPlugin{});
  // The planet behind every screen: its materials, the clock's sun, the
  // streamed terrain and the orbit camera (before the game's own plugins,
  // whose defaults must not replace the start view).
  app.add_plugins(plugins::grass::GrassPlugin{}, plugins::rivers::RiversPlugin{}, plugins::ocean::OceanPlugin{},
                  plugins::graphics::GraphicsPlugin{}, plugins::clock::ClockPlugin{}, plugins::planet::PlanetPlugin{},
                  plugins::camera::OrbitCameraPlugin{});
  app.add_plugins(plugins::trees::TreesPlugin{}, plugins::scatter::ScatterPlugin{}, plugins::farm::FarmPlugin{},
                  plugins::farm::FarmBuildingsPlugin{});
  app.add_plugins(plugins::ambient_audio::AmbientAudioPlugin{});
  app.add_plugins(net::NetPlugin{options.net}, game::GamePlugin{});
  app.add_plugins(game::veins::VeinsPlugin{}, game::buildings::BuildingsPlugin{}, game::placement::PlacementPlugin{});
  app.add_plugins(plugins::hud::HudPlugin{});
  app.add_plugins(plugins::units::UnitsPlugin{});
  // The switch is looked up in args as a whole argument, so "--debug-path=1" leaves path debugging
  // off.
  app.add_plugins(plugins::borders::BordersPlugin{}, game::path_debug::PathDebugPlugin{has_arg(args, "--debug-path")});
  app.add_plugins(plugins::chat::ChatPlugin{});
  app.add_plugins(plugins::weather::WeatherPlugin{}, plugins::fog::FogPlugin{}, plugins::sky::SkyPlugin{},
                  plugins::sky::PostFxPlugin{}, plugins::grading::LutGradingPlugin{});
  app.add_plugins(plugins::debug_ui::DebugUiPlugin{}, plugins::stats::StatsPlugin{},
                  plugins::screenshot::ScreenshotPlugin{});
  app.add_plugins(plugins::console::ConsolePlugin{});
  app.add_plugins(plugins::guilds::GuildsPlugin{});
}

}  // namespace quarn::launch
