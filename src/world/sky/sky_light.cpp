/*
 * Maps the sun's elevation to eased daylight and a glow that is strongest near the horizon.
 */
#include "world/sky/sky_light.hpp"

#include <cmath>

namespace quarn::plugins::sky {

namespace {
float smooth(float x) {
  const float y = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
  return y * y * (3.0f - 2.0f * y);
}
}  // namespace

SkyLight sky_light(float e) {
  const float r = e / 0.22f;
  // At e = 0 daylight is 0.216 and glow about 0.945.
  return {smooth((e + 0.06f) / 0.2f), smooth((e + 0.12f) / 0.14f) * std::exp(-r * r)};
}

}  // namespace quarn::plugins::sky
