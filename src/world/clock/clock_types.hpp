#pragma once
// What other features use of the day clock: the game time and its rate, and
// the marker of the clock's on-screen widget.

#include <cstdint>
#include <optional>

namespace quarn::plugins::clock {

// "/date <month> [day]": the date asked of the server.
struct DateCommand {
  std::uint32_t month = 1;
  std::optional<std::uint32_t> day;
};

struct GameClock {
  double time = 16'812'000.0;  // game seconds
  double rate = 60.0;          // game seconds per real second
  bool paused = false;         // while set the frame clock does not advance the time
};

struct ClockHudRoot {};

// The fastest clock the server may set, game seconds per real second.
inline constexpr double kMaxClockRate = 1e6;

}  // namespace quarn::plugins::clock
