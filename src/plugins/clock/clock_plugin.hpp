#pragma once
// ClockPlugin: the day clock's essentials for the planet to be seen. The game
// time advances with the frame time at its rate (unless paused); one
// directional light, the sun, shines from the sun's direction of that time;
// and the sun's direction reaches the terrain, water and river materials
// (their night tint and glints). Runs in the set ClockSystems of Update.

#include "plugins/clock/clock_types.hpp"
#include "quarn/engine/app.hpp"

namespace quarn::plugins::clock {

struct ClockSystems {};

// Marks the sun's light.
struct Sun {};

// Illuminance of the sun at noon, lux.
inline constexpr float kSunIlluminance = 10000.0f;

struct ClockPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::clock
