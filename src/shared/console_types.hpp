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

#include <glm/vec3.hpp>

#include "quarn/engine/system.hpp"
#include "quarn/protocol/admin.hpp"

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
  // "/walkable [fine|coarse]": 0 coarse, 1 fine, 2 toggle.
  struct Walkable {
    std::uint8_t grid = 2;
  };
  // "/weather clear|cloudy|rain|storm": the rain level asked of the server.
  struct Weather {
    float rain = 0.0f;
  };
  // "/weather reset": back to the automatic weather.
  struct WeatherReset {};
  // "/sky dome|clouds|limb": 0 dome, 1 clouds, 2 limb.
  struct Sky {
    std::uint8_t element = 0;
  };
  // "/preset [name]": 0 Potato … 4 Ultra; none reports the preset in force.
  struct Preset {
    std::optional<std::uint8_t> preset;
  };
  // "/date <month> [day]".
  struct Date {
    std::uint32_t month = 1;
    std::optional<std::uint32_t> day;
  };
  struct TreePick {};
  struct Punch {};
  // "/place" and the HUD's build actions: a building kind byte.
  struct Place {
    std::uint8_t kind = 255;
  };
  // "/bind <action> <key>", both lower case.
  struct Bind {
    std::string action;
    std::string key;
  };
  struct Controls {};
  struct Mine {};
  // The map click after "/spawn": 0 soldier, 1 villager, 2 scout.
  struct Spawn {
    std::uint8_t kind = 0;
    std::uint32_t count = 0;
    glm::dvec3 point{0.0};
  };
  // The map click after "/coords": a unit vector.
  struct Coords {
    glm::dvec3 point{0.0};
  };
  struct Stats {};
  struct Lut {};
  // "/guild …".
  struct Guild {
    enum class Sub : std::uint8_t { Status, Create, Invite, Accept, Leave };
    Sub sub = Sub::Status;
    std::string arg;  // the guild's or the player's name
  };
  std::variant<BalanceShow, BalanceSet, Admin, Layer, Exaggeration, RiverScale, TreeScale, Foliage, Walkable, Weather,
               WeatherReset, Sky, Preset, Date, TreePick, Punch, Place, Bind, Controls, Mine, Spawn, Coords, Stats,
               Lut, Guild>
      value;
};

}  // namespace quarn::plugins::console
