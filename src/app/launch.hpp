#pragma once
// The launch options of a run and the choice of application, read from the
// command line (whole arguments, case-sensitive, the program's name included)
// and a few environment variables. Pure functions of their inputs, so every
// rule is testable without a process.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "flow/launch_args.hpp"
#include "net/socket_address.hpp"
#include "settings/settings.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::launch {

enum class Mode { Game, CharacterDebug, CompositeEditor, IconRender };

struct ModeChoice {
  Mode mode = Mode::Game;
  std::optional<std::string> composite_file;  // --composite's file
  std::vector<std::string> icon_names;        // --icons' names
};

// The environment the decisions read.
struct LaunchEnv {
  std::optional<std::string> quarn_dev;
  std::optional<std::string> quarn_balance;
  static LaunchEnv from_process();
};

ModeChoice decide_mode(const std::vector<std::string>& args);
LaunchArgs parse_launch_args(const std::vector<std::string>& args, const LaunchEnv& env);
bool has_arg(const std::vector<std::string>& args, std::string_view arg);

// The game's primary window from the settings (after --windowed): always
// windowed; the saved size unless the mode is Borderless; vsync as saved.
engine::Window game_window(const net::GraphicsConfig& graphics);

}  // namespace quarn::launch
