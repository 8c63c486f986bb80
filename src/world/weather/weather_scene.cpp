/*
 * Maps an eased look, the flash and the camera's position to light, fog and wind values, keeping
 * no state except the wind direction its caller owns.
 */
#include "world/weather/weather_scene.hpp"

#include <algorithm>
#include <cmath>

namespace quarn::plugins::weather {

SceneLight scene_light(const WeatherLook& look, float f, double distance) {
  SceneLight s;
  s.sun_lux = look.sun_lux + 8000.0f * f;
  // The flash mixes towards white: at f = 1 a fifth of the sun's colour remains.
  s.sun_color = look.sun_color * (1.0f - 0.8f * f) + 0.8f * f;
  const glm::vec3 base = 0.75f * look.ambient_color + glm::vec3(0.105f, 0.125f, 0.18f);
  s.ambient_color = base * (1.0f - 0.7f * f) + 0.7f * f;
  s.ambient_brightness = std::max(look.ambient_brightness, 120.0f) + 400.0f * f;
  const float k = 1.0f + std::pow(float(distance) / 600.0f, 1.7f);
  s.fog_start = look.fog_start * k;
  s.fog_end = 1.15f * look.fog_end * k;
  s.fog_color = look.fog_color * (1.0f - 0.5f * f) + 0.5f * f;
  return s;
}

void update_wind(Wind& wind, const WeatherLook& look, double lat, double lon) {
  glm::vec2 h(float(std::cos(lat) * std::sin(lon)), float(std::cos(lat) * std::cos(lon)));
  const float inv = 1.0f / glm::length(h);
  h = std::isfinite(inv) && inv > 0.0f ? h * inv : glm::vec2(0.0f);
  const float phi = std::asin(std::clamp(float(std::sin(lat)), -1.0f, 1.0f));
  // Zero at 30° and at the poles, and negative between them, which reverses the wind. Near zero
  // the direction cannot be normalised reliably, so the previous one is kept.
  const float c = std::cos(3.0f * phi);
  const glm::vec3 w(-c * h.y, 0.0f, c * h.x);
  const float len2 = glm::dot(w, w);
  if (len2 > 0.0001f) wind.direction = w / std::sqrt(len2);
  wind.strength = (std::sqrt(len2) + 0.5f) * look.wind_factor;
}

}  // namespace quarn::plugins::weather
