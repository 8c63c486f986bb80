/*
 * Searches the argument list for known options and turns the hits into an application mode and
 * launch options, and derives the window from the graphics settings. Arguments that match nothing
 * are passed over without an error. The parser sees the environment only through the LaunchEnv it
 * is given.
 */
#include "app/launch.hpp"

#include <algorithm>

#include "quarn/core/env.hpp"

namespace quarn::launch {

namespace {

// Takes whatever follows the first occurrence, even another option: "--balance --sp" yields
// "--sp". An option in last place yields nothing.
std::optional<std::string> value_after(const std::vector<std::string>& args, std::string_view option) {
  auto it = std::find(args.begin(), args.end(), option);
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  return *std::next(it);
}

}  // namespace

LaunchEnv LaunchEnv::from_process() {
  return {core::env_string("QUARN_DEV"), core::env_string("QUARN_BALANCE")};
}

bool has_arg(const std::vector<std::string>& args, std::string_view arg) {
  return std::find(args.begin(), args.end(), arg) != args.end();
}

ModeChoice decide_mode(const std::vector<std::string>& args) {
  ModeChoice c;
  if (has_arg(args, "--character")) {
    c.mode = Mode::CharacterDebug;
    return c;
  }
  if (auto it = std::find(args.begin(), args.end(), "--composite"); it != args.end()) {
    c.mode = Mode::CompositeEditor;
    if (std::next(it) != args.end() && !std::next(it)->starts_with('-')) c.composite_file = *std::next(it);
    return c;
  }
  if (auto it = std::find(args.begin(), args.end(), "--icons"); it != args.end()) {
    c.mode = Mode::IconRender;
    // An empty string does not start with a dash, so it is kept as a name and does not end the
    // list.
    for (auto n = std::next(it); n != args.end() && !n->starts_with('-'); ++n) c.icon_names.push_back(*n);
    return c;
  }
  return c;
}

LaunchArgs parse_launch_args(const std::vector<std::string>& args, const LaunchEnv& env) {
  LaunchArgs a;
  if (has_arg(args, "--single-player") || has_arg(args, "--sp")) {
    a.single_player = true;
  } else {
    // A set value other than "" or "0" turns single player on, even a lone space.
    a.single_player = env.quarn_dev && !env.quarn_dev->empty() && *env.quarn_dev != "0";
  }
  if (auto b = value_after(args, "--balance")) {
    a.balance = *b;
  } else if (env.quarn_balance) {
    a.balance = *env.quarn_balance;
  }
  if (auto s = value_after(args, "--spectate")) a.spectate = net::parse_socket_address(*s);
  return a;
}

engine::Window game_window(const net::GraphicsConfig& graphics) {
  engine::Window w;
  w.title = "Quarn";
  w.mode = engine::WindowMode::Windowed;
  // A saved size with a zero side is ignored too, which leaves the Window type's default size in
  // place.
  if (graphics.resolution && graphics.display_mode != net::DisplayMode::Borderless && graphics.resolution->first > 0 &&
      graphics.resolution->second > 0) {
    w.resolution.physical_width = graphics.resolution->first;
    w.resolution.physical_height = graphics.resolution->second;
  }
  w.present_mode = graphics.vsync ? engine::PresentMode::AutoVsync : engine::PresentMode::AutoNoVsync;
  return w;
}

}  // namespace quarn::launch
