#pragma once
// What other features use of the developer console: its output lines and open
// flag, the run condition that it is closed, and the parsed slash commands it
// writes as messages. The console window itself is the console feature's.

#include <cstddef>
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
  std::variant<BalanceShow, BalanceSet, Admin> value;
};

}  // namespace quarn::plugins::console
