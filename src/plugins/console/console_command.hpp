#pragma once
// Parsed slash commands of the developer console, delivered as messages to
// the features that own them (each reader sees each command once, in order).
// The console parses and answers bad arguments itself; readers get only
// well-formed commands.

#include <cstdint>
#include <optional>
#include <variant>

namespace quarn::plugins::console {

// "/layer water|terrain|river|trees": 0 water, 1 terrain, 2 river, 3 trees.
struct LayerCommand {
  std::uint8_t layer = 0;
};
struct ExaggerationCommand {
  float value = 0.0f;
};
struct RiverScaleCommand {
  float value = 0.0f;
};
struct TreeScaleCommand {
  float value = 0.0f;
};
// "/foliage [level]": none cycles.
struct FoliageCommand {
  std::optional<std::uint8_t> level;
};

using ConsoleCommandKind =
    std::variant<LayerCommand, ExaggerationCommand, RiverScaleCommand, TreeScaleCommand, FoliageCommand>;

struct ConsoleCommand {
  ConsoleCommandKind command;
};

}  // namespace quarn::plugins::console
