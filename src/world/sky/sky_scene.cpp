/*
 * Computes the sky's colours, the climate vector, the rain mesh and the rain's visibility from
 * arguments and constants alone, with no state kept between calls. Colours start from sky_light's
 * daylight and glow, which weight fixed night and twilight colours against the weather's look. The
 * rain mesh draws its positions from a locally seeded generator, so every call builds the same
 * drops.
 */
#include "world/sky/sky_scene.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "world/clock/calendar.hpp"
#include "world/sky/sky_light.hpp"
#include "quarn/core/cube.hpp"

namespace quarn::plugins::sky {

DomeColors dome_colors(float e, const weather::WeatherLook& look) {
  const SkyLight light = sky_light(e);
  // At e = 0 the glow is about 0.945, so g4 is 0.378 and g7 0.66: twilight tints the horizon far
  // more than the zenith.
  const float d = light.daylight, n = 1.0f - d, g4 = 0.4f * light.glow, g7 = 0.7f * light.glow;
  DomeColors c;
  c.zenith = (1.0f - g4) * (n * glm::vec3(0.01f, 0.02f, 0.06f) + d * look.zenith) + g4 * glm::vec3(0.245f, 0.1225f, 0.063f);
  c.horizon = (1.0f - g7) * (n * glm::vec3(0.04f, 0.05f, 0.1f) + d * look.horizon) + g7 * glm::vec3(0.7f, 0.35f, 0.18f);
  c.sun = std::max(d, 0.05f) * ((1.0f - g7) * look.sun_color + g7 * glm::vec3(1.0f, 0.55f, 0.25f));
  return c;
}

// The first term is distance over radius, an angle in radians; dividing in double before the float
// cast keeps precision at large t.
glm::vec4 climate_vector(double t) {
  const double season = clock::season_term(t);
  return {float(t * 160.0 / (3600.0 * core::PLANET_RADIUS)), float(-0.17 * season), float(season), float(t / 86400.0 * 0.5)};
}

std::uint64_t RainDropRng::next() {
  std::uint64_t z = state + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z = z ^ (z >> 31);
  state = z;
  return z;
}

float RainDropRng::unit() { return float(double(next() >> 11) * 0x1.0p-53); }

engine::render::MeshData rain_mesh() {
  engine::render::MeshData mesh;
  mesh.vertices.reserve(kRainDrops * 4);
  mesh.indices.reserve(kRainDrops * 6);
  RainDropRng rng;
  static constexpr glm::vec2 kCorners[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (std::uint32_t k = 0; k < kRainDrops; ++k) {
    // Separate declarators fix the draw order; calls placed among constructor arguments could run
    // in any order.
    const float u1 = rng.unit(), u2 = rng.unit(), u3 = rng.unit();
    const glm::vec3 p((u1 - 0.5f) * 34.0f, (u2 - 0.5f) * 34.0f, (u3 - 0.5f) * 34.0f);
    for (const glm::vec2& uv : kCorners) {
      engine::render::Vertex v;
      v.position = p;
      v.uv0 = uv;
      mesh.vertices.push_back(v);
    }
    const std::uint32_t b = 4 * k;
    // Two triangles share the corner 0 to 2 diagonal; drop 1 gives 4, 5, 6 and 4, 6, 7.
    mesh.indices.insert(mesh.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
  }
  // The drops are spread by the shader up to a few units; the box covers them.
  mesh.aabb = {glm::vec3(-20.0f), glm::vec3(20.0f)};
  return mesh;
}

// Both limits are strict, so a rain of exactly 0.02 or a distance of exactly 300 hides the rig.
bool rain_visible(bool setting, float look_rain, double distance) {
  return setting && look_rain > 0.02f && distance < 300.0;
}

}  // namespace quarn::plugins::sky
