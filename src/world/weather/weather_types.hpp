#pragma once
// What other features use of the weather: the server's weather cells as the
// client keeps them, the eased look of the weather under the camera, and the
// message that carries the server's cells (checked where they enter).

#include <array>
#include <optional>
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "quarn/protocol/server_msg.hpp"

namespace quarn::plugins::weather {

// "/weather clear|cloudy|rain|storm|reset": the rain level asked of the server
// at the camera; none gives the place back to the automatic weather.
struct WeatherCommand {
  std::optional<float> rain;
};

// One weather cell: a unit direction on the planet and the storminess it adds
// at its centre (0 marks an empty slot). The same 16 bytes the sky takes.
struct WeatherCell {
  glm::vec3 center{0.0f};
  float strength = 0.0f;
  bool operator==(const WeatherCell&) const = default;
};
static_assert(sizeof(WeatherCell) == 16);

inline constexpr std::size_t kMaxWeatherCells = 4;
// Storminess a cell may add or take away.
inline constexpr float kMaxCellStrength = 4.0f;

// The server's cells as the client keeps them: non-finite records and zero
// centres dropped, centres made unit length, strengths within ±4.
std::vector<WeatherCell> weather_cells_from_marks(std::span<const protocol::WeatherMark> marks);

struct WeatherSync {
  std::vector<WeatherCell> cells;
};

// The weather's look: light, sky, fog, wind and rain (21 floats).
struct WeatherLook {
  float sun_lux = 0.0f;
  glm::vec3 sun_color{0.0f};
  glm::vec3 ambient_color{0.0f};
  float ambient_brightness = 0.0f;
  glm::vec3 zenith{0.0f};
  glm::vec3 horizon{0.0f};
  float fog_start = 0.0f;
  float fog_end = 0.0f;
  glm::vec3 fog_color{0.0f};
  float wind_factor = 0.0f;
  float rain = 0.0f;
  bool operator==(const WeatherLook&) const = default;
};
static_assert(sizeof(WeatherLook) == 21 * sizeof(float));

inline const WeatherLook LOOK_CLEAR{12000.0f, {1.0f, 0.96f, 0.88f}, {0.62f, 0.74f, 0.95f}, 900.0f,
                                        {0.09f, 0.28f, 0.62f}, {0.5f, 0.68f, 0.88f}, 2600.0f, 15000.0f,
                                        {0.6f, 0.72f, 0.88f}, 0.12f, 0.0f};
inline const WeatherLook LOOK_OVERCAST{6500.0f, {0.9f, 0.9f, 0.9f}, {0.68f, 0.72f, 0.78f}, 1400.0f,
                                           {0.3f, 0.4f, 0.55f}, {0.56f, 0.62f, 0.7f}, 1400.0f, 8000.0f,
                                           {0.62f, 0.66f, 0.72f}, 0.26f, 0.0f};
inline const WeatherLook LOOK_RAIN{3200.0f, {0.7f, 0.73f, 0.78f}, {0.55f, 0.58f, 0.64f}, 1100.0f,
                                       {0.24f, 0.28f, 0.34f}, {0.4f, 0.44f, 0.5f}, 550.0f, 3200.0f,
                                       {0.48f, 0.51f, 0.56f}, 0.38f, 0.65f};
inline const WeatherLook LOOK_STORM{1800.0f, {0.55f, 0.58f, 0.66f}, {0.42f, 0.45f, 0.52f}, 700.0f,
                                        {0.14f, 0.16f, 0.2f}, {0.27f, 0.29f, 0.34f}, 300.0f, 1900.0f,
                                        {0.34f, 0.36f, 0.41f}, 0.72f, 1.0f};

struct Weather {
  std::array<WeatherCell, kMaxWeatherCells> cells{};
  WeatherLook look = LOOK_CLEAR;
  float storminess = 0.0f;  // at the point under the camera, 0..0.98, before the altitude fade
  float flash = 0.0f;       // lightning, jumps at a strike and decays
  float next_flash = 4.0f;  // seconds until the next possible strike
};

}  // namespace quarn::plugins::weather
