/*
 * Supplies the handlers of three console commands and registers them with the app. The two map
 * commands don't finish their work here: they store a pending target in the console state, close
 * the console and return a prompt. The help command writes into the console's lines itself.
 */
#include "dev/console/console_commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "dev/console/console_line.hpp"

namespace quarn::plugins::console {
namespace {

using protocol::Role;

// The numbers must agree with those that spawn() gives to the typed names; anything else, 0
// included, reads as Soldier.
std::string_view spawn_kind_name(std::uint8_t kind) {
  switch (kind) {
    case 1: return "Villager";
    case 2: return "Scout";
    default: return "Soldier";
  }
}

// The listing replaces the lines above it but one.
std::optional<std::string> show_help(const CommandLine&, CommandOutput& out) {
  const std::vector<std::string> help = help_lines(out.registry, out.role);
  std::vector<std::string>& lines = out.console.lines;
  lines.push_back("> /help");
  lines.insert(lines.end(), help.begin(), help.end());
  // Keeps the help rows, the "> /help" line and one line before it: ten rows leave twelve lines.
  const std::size_t keep = help.size() + 2;
  if (lines.size() > keep) lines.erase(lines.begin(), lines.end() - keep);
  // No reply, because the echo and the listing are already in place.
  return std::nullopt;
}

std::string coords(const CommandLine&, CommandOutput& out) {
  out.console.pending = PendingTarget{PendingTarget::Coords{}};
  out.console.open = false;
  return "coords: click on the map (Esc cancels)";
}

std::string spawn(const CommandLine& l, CommandOutput& out) {
  constexpr std::string_view kUsage = "usage: /spawn <n> [soldier|villager|scout]";
  std::uint32_t count = 1000;
  if (auto a = l.arg(0)) {
    auto n = whole_unsigned<std::uint32_t>(a);
    if (!n) return std::string(kUsage);
    // Larger numbers are cut without an error: 80000 becomes 50000. Without a number, 1000 is
    // used.
    count = std::min<std::uint32_t>(*n, 50000);
  }
  std::uint8_t kind = 0;
  if (auto k = l.arg(1)) {
    if (*k == "soldier") kind = 0;
    else if (*k == "villager") kind = 1;
    else if (*k == "scout") kind = 2;
    else return std::string(kUsage);
  }
  // Reached only once both arguments are valid, so a usage error leaves the console open and sets
  // no target.
  out.console.pending = PendingTarget{PendingTarget::Spawn{kind, count}};
  out.console.open = false;
  return fmt::format("spawn {} {}: click on the map (Esc cancels)", count, spawn_kind_name(kind));
}

}  // namespace

void add_console_own_commands(engine::App& app) {
  add_console_command(app, {"/coords", "coordinates of a point (click on the map)", Role::User, 50, coords});
  add_console_command(app, {"/help", "list of commands", Role::User, 190, show_help});
  add_console_command(app, {"/spawn <n> [kind]", "spawn n units: soldier (default), villager, scout", Role::Gm, 200,
                            spawn});
}

}  // namespace quarn::plugins::console
