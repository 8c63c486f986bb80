// Program entry: settles the asset source, picks the application from the
// command line and hands it to the engine's run loop.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/game_app.hpp"
#include "app/launch.hpp"
#include "dev/character_debug/character_debug_plugin.hpp"
#include "dev/editor/editor_plugin.hpp"
#include "dev/icon_render/icon_render_plugin.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/vfs/asset_source.hpp"

int main(int argc, char** argv) {
  // Where the program was started: relative paths of the command line resolve there.
  std::error_code launch_ec;
  const std::filesystem::path launch_dir = std::filesystem::current_path(launch_ec);
  // First of all: where the assets come from (and the working directory with them).
  quarn::core::tagged_line("asset", quarn::vfs::init_asset_source());
  quarn::core::init_logging_from_env();
  const std::vector<std::string> args(argv, argv + argc);
  const quarn::launch::ModeChoice mode = quarn::launch::decide_mode(args);
  if (mode.mode == quarn::launch::Mode::CompositeEditor) {
    quarn::engine::App app;
    std::optional<std::filesystem::path> start;
    if (mode.composite_file) start = quarn::plugins::editor::resolve_start_file(*mode.composite_file, launch_dir);
    quarn::plugins::editor::assemble_editor(app, std::move(start));
    return app.run().code;
  }
  if (mode.mode == quarn::launch::Mode::CharacterDebug) {
    quarn::engine::App app;
    quarn::plugins::character_debug::assemble_character_app(app);
    return app.run().code;
  }
  if (mode.mode == quarn::launch::Mode::IconRender) {
    quarn::engine::App app;
    // The icons are drawn into an image: without a display the window is left out.
    const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    quarn::plugins::icon_render::assemble_icon_app(app, mode.icon_names, {.window = display});
    return app.run().code;
  }
  quarn::engine::App app;
  quarn::launch::assemble_game(app, args, quarn::launch::LaunchEnv::from_process());
  app.run();
  return 0;
}
