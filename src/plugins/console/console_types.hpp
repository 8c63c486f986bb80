#pragma once
// What other features use of the developer console: its output lines and open
// flag, the run condition that it is closed, and the parsed slash commands it
// writes as messages. The console window itself is the console feature's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quarn/engine/system.hpp"
#include "quarn/protocol/admin.hpp"

namespace quarn::plugins::console {

inline constexpr std::size_t kConsoleLines = 8;

struct ConsoleState {
  std::vector<std::string> lines;  // the last eight, oldest first
  bool open = false;
  void append(std::string line) {
    lines.push_back(std::move(line));
    if (lines.size() > kConsoleLines) lines.erase(lines.begin(), lines.end() - kConsoleLines);
  }
};

inline bool console_closed(engine::Res<ConsoleState> console) { return !console->open; }

// One typed slash command, read by the features that own it.
struct ConsoleCommand {
  // "/balance" without arguments.
  struct BalanceShow {};
  // "/balance <path> <value> [days]".
  struct BalanceSet {
    std::string path;
    std::string value;
    std::optional<double> days;
  };
  // A staff command, already checked against the player's role.
  struct Admin {
    protocol::AdminCommand command;
  };
  // "/layer water|terrain|river|trees": 0 water, 1 terrain, 2 river, 3 trees.
  struct Layer {
    std::uint8_t layer = 0;
  };
  // "/exaggeration <x>", "/riverscale <x>", "/treescale <x>".
  struct Exaggeration {
    float value = 0.0f;
  };
  struct RiverScale {
    float value = 0.0f;
  };
  struct TreeScale {
    float value = 0.0f;
  };
  // "/foliage [potato|low|medium|high|ultra]": 0–4; none cycles.
  struct Foliage {
    std::optional<std::uint8_t> level;
  };
  std::variant<BalanceShow, BalanceSet, Admin, Layer, Exaggeration, RiverScale, TreeScale, Foliage> value;
};

}  // namespace quarn::plugins::console
