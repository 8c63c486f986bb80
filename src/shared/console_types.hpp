#pragma once
// What other features use of the developer console: its output lines and open
// flag, the run condition that it is closed, and the map clicks that complete
// "/spawn" and "/coords". Features add their own commands through
// console_registry.hpp; the console window itself is the console feature's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <glm/vec3.hpp>

#include "quarn/engine/system.hpp"

namespace quarn::plugins::console {

inline constexpr std::size_t kConsoleLines = 8;
// A server's reply line as the console keeps it, in characters: wider than
// any screen at the console's size. With kConsoleLines, the history holds
// 8 × 300 × 4 bytes at most.
inline constexpr std::size_t kConsoleLineScalars = 300;

// A command that waits for a click on the planet.
struct PendingTarget {
  struct Spawn {
    std::uint8_t kind = 0;  // 0 soldier, 1 villager, 2 scout
    std::uint32_t count = 0;
  };
  struct Coords {};
  std::variant<Spawn, Coords> value;
};

struct ConsoleState {
  std::string input;               // the line being typed
  std::vector<std::string> lines;  // the last eight, oldest first
  std::optional<PendingTarget> pending;
  bool open = false;
  // The player sent a command since the last reply: the next reply may open
  // the console (once; later replies only add their lines).
  bool reply_opens = false;
  void append(std::string line) {
    lines.push_back(std::move(line));
    if (lines.size() > kConsoleLines) lines.erase(lines.begin(), lines.end() - kConsoleLines);
  }
};

// Closed and not waiting for a map click.
inline bool console_closed(engine::Res<ConsoleState> console) { return !console->open && !console->pending; }

// The map click that completes "/spawn": 0 soldier, 1 villager, 2 scout.
struct SpawnClicked {
  std::uint8_t kind = 0;
  std::uint32_t count = 0;
  glm::dvec3 point{0.0};
};
// The map click that completes "/coords": a unit vector.
struct CoordsClicked {
  glm::dvec3 point{0.0};
};

}  // namespace quarn::plugins::console
