/*
 * Turns game time, a point on the unit sphere and the server's cells into a storminess, and that
 * into an eased look and lightning. step_weather drives a frame: it calls raw_storminess, clamps
 * the sum, picks a target with weather_look and moves the stored look towards it. The noise and
 * the target depend only on their arguments; what carries over between frames is the look, the
 * flash and the countdown held in Weather.
 */
#include "world/weather/weather_model.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "world/clock/calendar.hpp"

namespace quarn::plugins::weather {

namespace {

float fract(float x) { return x - std::floor(x); }

// Depends on the lattice point alone, so neighbouring noise cells read the same value at a shared
// corner and the field has no seams.
float hash13(glm::vec3 c) {
  glm::vec3 q(fract(c.x * 0.1031f), fract(c.y * 0.1031f), fract(c.z * 0.1031f));
  const float d = glm::dot(q, glm::vec3(q.z, q.y, q.x) + 31.32f);
  q += d;
  return fract((q.x + q.y) * q.z);
}

float smoothstep01(float x) {
  const float y = std::clamp(x, 0.0f, 1.0f);
  return y * y * (3.0f - 2.0f * y);
}

// There is no factor ½ in the exponent, so sigma is the distance at which the value falls to 1/e,
// about 0.37.
float gauss(float a, float c, float sigma) {
  const float d = (a - c) / sigma;
  return std::exp(-d * d);
}

// NaN-safe clamp: NaN becomes lo.
float clamp_safe(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }

}  // namespace

std::vector<WeatherCell> weather_cells_from_marks(std::span<const protocol::WeatherMark> marks) {
  std::vector<WeatherCell> cells;
  for (const protocol::WeatherMark& m : marks) {
    if (cells.size() == kMaxWeatherCells) break;
    const glm::dvec3 c(m.x, m.y, m.z);
    const double len = glm::length(c);
    // The negated comparison drops zero lengths, which would divide by zero below. Rejected marks
    // use up no slot.
    if (!std::isfinite(len) || !(len > 0.0) || !std::isfinite(m.rain)) continue;
    cells.push_back({glm::vec3(c / len), std::clamp(m.rain, -kMaxCellStrength, kMaxCellStrength)});
  }
  return cells;
}

float value_noise3(glm::vec3 p) {
  const glm::vec3 i = glm::floor(p);
  const glm::vec3 f = p - i;
  // The smoothed fraction has zero slope at both ends, which hides the lattice planes when the
  // eight corners are blended along x, then y, then z.
  const glm::vec3 u = f * f * (3.0f - 2.0f * f);
  auto h = [&](float x, float y, float z) { return hash13(i + glm::vec3(x, y, z)); };
  const float x00 = h(0, 0, 0) + (h(1, 0, 0) - h(0, 0, 0)) * u.x;
  const float x10 = h(0, 1, 0) + (h(1, 1, 0) - h(0, 1, 0)) * u.x;
  const float x01 = h(0, 0, 1) + (h(1, 0, 1) - h(0, 0, 1)) * u.x;
  const float x11 = h(0, 1, 1) + (h(1, 1, 1) - h(0, 1, 1)) * u.x;
  const float y0 = x00 + (x10 - x00) * u.y;
  const float y1 = x01 + (x11 - x01) * u.y;
  return y0 + (y1 - y0) * u.z;
}

void blend_weather_look(WeatherLook& look, const WeatherLook& target, float t) {
  // Written so that a NaN fraction also returns here. There is no upper limit: a caller passing
  // more than 1 overshoots the target.
  if (!(t > 0.0f)) return;
  auto* v = reinterpret_cast<float*>(&look);
  const auto* g = reinterpret_cast<const float*>(&target);
  for (std::size_t k = 0; k < sizeof(WeatherLook) / sizeof(float); ++k) v[k] += (g[k] - v[k]) * t;
}

// Chains three blends whose ranges abut, so one is complete before the next starts. For s = 0.6, a
// is 1 and b is 0.5, giving the middle of overcast and rain.
WeatherLook weather_look(float s) {
  WeatherLook look = LOOK_CLEAR;
  const float a = smoothstep01((s - 0.18f) / (0.48f - 0.18f));
  if (a > 0.0f) blend_weather_look(look, LOOK_OVERCAST, a);
  const float b = smoothstep01((s - 0.48f) / (0.72f - 0.48f));
  if (b > 0.0f) blend_weather_look(look, LOOK_RAIN, b);
  const float c = smoothstep01((s - 0.72f) / (0.92f - 0.72f));
  if (c > 0.0f) blend_weather_look(look, LOOK_STORM, c);
  return look;
}

float raw_storminess(double t, glm::vec3 p, const std::array<WeatherCell, kMaxWeatherCells>& cells) {
  const float phi = std::asin(std::clamp(p.y, -1.0f, 1.0f));
  const float A = float(t * 3.488027346134394e-6);
  const float B = float(t / 86400.0 * 0.5);
  // Drift rate by latitude: 1 at the equator, 0 at 30° and reversed beyond. The floor of 0.25
  // keeps the divisor away from zero near the poles.
  const float k = std::cos(3.0f * phi) / std::max(std::cos(phi), 0.25f);
  const float x = A / 0.12f;
  float F[2];
  float w = 0.0f;
  for (int layer = 0; layer < 2; ++layer) {
    const float xl = layer == 0 ? x : x + 0.5f;
    const float fr = xl - std::trunc(xl);
    const float fl = std::floor(xl);
    // Each layer drifts for one cycle, then jumps back onto a new noise patch. The weight hides
    // the jump: at fr = 0 layer 0 restarts with w = 1, all layer 1, and at fr = 0.5 layer 1
    // restarts with w = 0.
    if (layer == 0) w = std::abs(2.0f * fr - 1.0f);
    const float theta = k * fr * 0.12f;
    const float xr = std::cos(theta) * p.x + std::sin(theta) * p.z;
    const float zr = std::cos(theta) * p.z - std::sin(theta) * p.x;
    glm::vec3 P(2.6f * xr + 17.0f * fl, 2.6f * p.y + 3.0f * fl + B, 2.6f * zr + (layer == 0 ? 0.0f : 51.0f));
    const glm::vec3 P1 = 2.03f * P, P2 = 2.03f * P1;
    F[layer] = 0.5f * value_noise3(P) + 0.25f * value_noise3(P1) + 0.125f * value_noise3(P2);
  }
  // Dividing by 0.875, the sum of the octave weights, restores the range 0 to 1, so n runs from
  // −0.42 to 1.13.
  const float n = (F[0] + (F[1] - F[0]) * w) / 0.875f * 1.55f - 0.42f;
  const float S = float(clock::season_term(t));
  const float climate = 0.22f * gauss(phi, -0.17f * S, 0.14f) -
                        0.18f * (gauss(phi, 0.49f, 0.14f) + gauss(phi, -0.49f, 0.14f)) +
                        0.15f * (1.0f + 0.6f * S) * gauss(phi, 0.87f, 0.21f) +
                        0.15f * (1.0f - 0.6f * S) * gauss(phi, -0.87f, 0.21f);
  float raw = climate + n;
  for (const WeatherCell& c : cells) {
    if (!(std::abs(c.strength) > 0.001f)) continue;
    // The clamp keeps acos defined when rounding pushes the dot product past 1. A cell gives 37 %
    // of its strength at 0.05 rad and under 2 % at 0.1.
    const float ang = std::acos(std::clamp(glm::dot(c.center, p), -1.0f, 1.0f)) / 0.05f;
    raw += c.strength * std::exp(-ang * ang);
  }
  return raw;
}

void step_weather(Weather& wx, float dt, double t, double lat, double lon, double distance) {
  const glm::vec3 p(glm::dvec3(std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)));
  wx.storminess = clamp_safe(raw_storminess(t, p, wx.cells), 0.0f, 0.98f);
  const float a = clamp_safe((float(distance) - 150.0f) / 250.0f, 0.0f, 1.0f);
  // The look fades to clear between distances 150 and 400; at 275 half of the storminess remains.
  const float fade = 1.0f - a * a * (3.0f - 2.0f * a);
  blend_weather_look(wx.look, weather_look(fade * wx.storminess), std::min(0.8f * dt, 1.0f));
  // Decay comes before the strike test, so a new strike shows at full strength in its own frame.
  wx.flash = std::max(wx.flash - 3.0f * dt, 0.0f);
  const float u = std::clamp((wx.storminess - 0.72f) / 0.22999996f, 0.0f, 1.0f);
  const float st = u * u * (3.0f - 2.0f * u);
  if (st > 0.0f) {
    wx.next_flash -= dt;
    if (wx.next_flash <= 0.0f) {
      // The next wait is derived from the game time instead of a random generator, so equal times
      // give equal waits, between 2.5 and 8.5 s.
      const float r = std::sin(float(t) * 12.9898f) * 43758.547f;
      wx.next_flash = (r - std::floor(r)) * 6.0f + 2.5f;
      wx.flash = st;
    }
  }
}

}  // namespace quarn::plugins::weather
