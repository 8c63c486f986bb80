#pragma once
// The weather model: for the point under the camera, a storminess from a
// drifting noise field, the climate bands of the season and the server's
// cells; the look it selects, eased over about a second; lightning in
// storms. Deterministic in (game time, camera, cells). Pure functions.

#include <glm/glm.hpp>

#include "world/weather/weather_types.hpp"

namespace quarn::plugins::weather {

// Smooth value noise in [0, 1).
float value_noise3(glm::vec3 p);
// The target look for a storminess.
WeatherLook weather_look(float s);
// Moves every value of `look` towards `target` by t (nothing when t ≤ 0).
void blend_weather_look(WeatherLook& look, const WeatherLook& target, float t);

// The storminess at the unit point p (latitude from it) at game time t,
// before clamping: climate + noise + cells.
float raw_storminess(double t, glm::vec3 p, const std::array<WeatherCell, kMaxWeatherCells>& cells);

// One frame of the weather: dt seconds, game time t, camera at latitude and
// longitude (radians) and `distance` above the ground.
void step_weather(Weather& weather, float dt, double t, double lat, double lon, double distance);

}  // namespace quarn::plugins::weather
