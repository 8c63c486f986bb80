#pragma once
// The clock panel: the date and UTC time of the game clock, and a dial that
// shows the sun's course where the camera looks (face colour by the sun's
// elevation, horizon line by the local day's length, the sun pip at local
// solar time). Spawned once at start-up; the game flow shows or hides it
// through ClockHudRoot. Each part updates only when exactly one entity
// carries its marker.

#include <optional>

#include "kit/ui/skins.hpp"
#include "quarn/engine/commands.hpp"
#include "quarn/engine/system.hpp"
#include "quarn/engine/world.hpp"



namespace quarn::plugins::clock {

struct ClockDateText {};
struct ClockTimeText {};
struct ClockFace {};
struct ClockNightBand {};
struct ClockHorizon {};
struct ClockSunPip {};

void setup_clock_hud(engine::Commands commands, std::optional<engine::Res<hud::Skins>> skins);
void update_clock_hud(engine::World& world);

}  // namespace quarn::plugins::clock
