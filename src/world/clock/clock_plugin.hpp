#pragma once
// ClockPlugin: the game's day clock and its sun. The game time advances with
// the frame time at its rate (unless paused) and never goes below 0; one
// directional light, the sun (marked material::SunLight), shines from the
// sun's direction of that time; that direction is published in FrameInputs
// four times a second, for the materials that take it; "/date" asks the
// server to move the calendar (the local clock moves when the server
// answers); the clock panel shows the date and the sun's course. Everything
// runs in the set ClockSystems of Update, in every application state; readers
// of the clock order themselves after it.

#include "world/clock/clock_types.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/system.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::net {
struct NetBridge;
}

namespace quarn::plugins::clock {

struct ClockSystems {};

// Illuminance of the sun at noon, lux (the weather rewrites it every frame).
inline constexpr float kSunIlluminance = 10000.0f;

void apply_clock_console(engine::MessageReader<DateCommand> commands, engine::Res<GameClock> clock,
                         std::optional<engine::Res<net::NetBridge>> bridge);
void tick_clock(engine::ResMut<GameClock> clock, engine::Res<engine::Time> time);

struct ClockPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::clock
