#pragma once
// The weather on the scene: the sun's colour and strength, the ambient light,
// the camera's distance fog and the wind, from the eased look and the
// lightning flash. Pure functions for the systems and their tests.

#include <glm/glm.hpp>

#include "world/weather/weather_types.hpp"
#include "world/weather/wind.hpp"

namespace quarn::plugins::weather {

struct SceneLight {
  glm::vec3 sun_color{1.0f};
  float sun_lux = 0.0f;
  glm::vec3 ambient_color{1.0f};
  float ambient_brightness = 0.0f;
  glm::vec3 fog_color{1.0f};
  float fog_start = 0.0f;
  float fog_end = 0.0f;
};

// The lights and fog for a look, a flash and the camera's distance.
SceneLight scene_light(const WeatherLook& look, float flash, double distance);

// The wind at the camera's latitude and longitude (radians): the direction
// changes only where the wind is not calm, the strength every frame.
void update_wind(Wind& wind, const WeatherLook& look, double lat, double lon);

}  // namespace quarn::plugins::weather
