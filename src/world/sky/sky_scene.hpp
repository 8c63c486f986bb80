#pragma once
// The sky's values, as pure functions: the dome's colours for the sun's
// elevation and the weather, the climate vector of the weather field, the
// materials' quality tables, and the rain mesh (2400 drops placed once from a
// fixed seed, four coincident corners each, spread apart by the shader).

#include <cstdint>

#include <glm/glm.hpp>

#include "world/weather/weather_types.hpp"
#include "quarn/engine/render/mesh.hpp"

namespace quarn::plugins::sky {

struct DomeColors {
  glm::vec3 zenith{0.0f};
  glm::vec3 horizon{0.0f};
  glm::vec3 sun{0.0f};
};
// For the sun's elevation e (radians) over the point the camera looks at.
DomeColors dome_colors(float elevation, const weather::WeatherLook& look);

// (drift angle, −0.17 · season, season, days · 0.5) at game time t.
glm::vec4 climate_vector(double t);

// The rain drops' generator: SplitMix64 from 0xA1B2C3D4.
struct RainDropRng {
  std::uint64_t state = 0xA1B2C3D4ull;
  std::uint64_t next();
  float unit();  // [0, 1)
};

inline constexpr std::uint32_t kRainDrops = 2400;
engine::render::MeshData rain_mesh();

// Whether the rain rig shows: the setting on, rain in the look, the camera low.
bool rain_visible(bool setting, float look_rain, double distance);

}  // namespace quarn::plugins::sky
