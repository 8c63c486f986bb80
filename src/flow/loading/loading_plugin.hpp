#pragma once
// The loading screen of the Loading state: six steps (the server's four
// world-preparation stages and the client's models and vein placement), an
// overall bar, and the other players' progress. It reports its own
// percentage to the server and, once every step is done, goes on to capital
// placement or straight into the game.

#include <array>
#include <cstdint>
#include <string>

#include "flow/loading/load_status.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::game::loading {

struct LoadRoot {};
struct LoadBarFill {};
struct LoadPctText {};
struct LoadRow {
  std::uint8_t index = 0;
};
struct PeerRoot {};
struct PeerTitle {};
struct PeerRow {
  std::uint8_t index = 0;
};
struct PeerName {
  std::uint8_t index = 0;
};
struct PeerFill {
  std::uint8_t index = 0;
};

inline constexpr std::size_t kSteps = 6;
inline constexpr std::size_t kPeerRows = 8;

struct StepLine {
  std::string text;
  bool done = false;
  bool active = false;
};

// The six lines from the server's report and the two local steps.
std::array<StepLine, kSteps> step_lines(const LoadStatus& status, bool models_loaded, bool veins_placed);
// Done lines × 100 / 6, rounded down.
std::uint8_t percent_of(const std::array<StepLine, kSteps>& lines);

struct LoadingPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::game::loading
