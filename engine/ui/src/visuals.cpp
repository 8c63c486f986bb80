/*
 * Converts colour channels between sRGB and linear: small magnitudes take the straight segment,
 * larger ones the power curve, negative values mirror positive ones, and alpha passes through
 * unchanged.
 */
#include "quarn/engine/ui/visuals.hpp"

#include <cmath>

namespace quarn::engine::ui {

float srgb_to_linear(float c) {
  const float a = std::fabs(c);
  const float l = a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f);
  return std::copysign(l, c);
}

float linear_to_srgb(float c) {
  const float a = std::fabs(c);
  const float s = a <= 0.0031308f ? a * 12.92f : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f;
  return std::copysign(s, c);
}

Color Color::srgba(float r, float g, float b, float a) {
  return {{srgb_to_linear(r), srgb_to_linear(g), srgb_to_linear(b), a}};
}

}  // namespace quarn::engine::ui
