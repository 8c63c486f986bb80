#pragma once
// WeatherPlugin: the weather where the camera looks. "/weather" asks the
// server to set or clear a cell there (for everyone); the server's cells
// arrive as WeatherSync; each frame the storminess, the eased look and the
// lightning are computed and put onto the scene (sun, ambient light, the
// camera's distance fog, wind). Runs after ClockSystems in every state.

#include "world/weather/weather_types.hpp"
#include "world/weather/wind.hpp"
#include "quarn/engine/app.hpp"

namespace quarn::plugins::weather {

struct WeatherPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::weather
