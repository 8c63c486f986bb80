#pragma once
// Game time: seconds of game time and the game seconds per real second. The
// clock feature advances it; until that feature is in the app, readers see the
// start value (the planet's season reads it).

namespace quarn::plugins::clock {

struct GameClock {
  double seconds = 16812000.0;
  double rate = 60.0;
};

}  // namespace quarn::plugins::clock
