#pragma once
// Small signal blocks for the sound generator: a seeded noise source, simple
// filters and envelopes. Everything is deterministic.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace quarn::soundgen {

inline constexpr double kTau = 2.0 * std::numbers::pi;

// 64-bit xorshift (13, 7, 17).
struct Noise {
  std::uint64_t state;
  explicit Noise(std::uint64_t seed) : state(seed ? seed : 0x9E3779B97F4A7C15ull) {}
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  // Uniform in [-1, 1).
  double white() { return unit() * 2.0 - 1.0; }
  double range(double lo, double hi) { return lo + (hi - lo) * unit(); }
};

// One-pole low-pass at `hz`.
struct LowPass {
  double a = 0.0, y = 0.0;
  explicit LowPass(double hz, double rate = 48000.0) : a(1.0 - std::exp(-kTau * hz / rate)) {}
  double operator()(double x) { return y += a * (x - y); }
};

// RBJ band-pass (constant 0 dB peak gain).
struct BandPass {
  double b0 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  BandPass(double hz, double q, double rate = 48000.0) { set(hz, q, rate); }
  void set(double hz, double q, double rate = 48000.0) {
    const double w = kTau * hz / rate, alpha = std::sin(w) / (2.0 * q), a0 = 1.0 + alpha;
    b0 = alpha / a0;
    b2 = -alpha / a0;
    a1 = -2.0 * std::cos(w) / a0;
    a2 = (1.0 - alpha) / a0;
  }
  double operator()(double x) {
    const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// Paul Kellet's economy pink noise filter.
struct Pink {
  double b0 = 0, b1 = 0, b2 = 0;
  double operator()(double w) {
    b0 = 0.99765 * b0 + w * 0.0990460;
    b1 = 0.96300 * b1 + w * 0.2965164;
    b2 = 0.57000 * b2 + w * 1.0526913;
    return (b0 + b1 + b2 + w * 0.1848) * 0.25;
  }
};

// Leaky integrated white noise.
struct Brown {
  double y = 0.0;
  double operator()(double w) {
    y = 0.997 * y + 0.02 * w;
    return y * 3.0;
  }
};

inline std::vector<float> silence(double seconds, double rate = 48000.0) {
  return std::vector<float>(static_cast<std::size_t>(seconds * rate), 0.0f);
}

// Scales so that the largest magnitude is `peak`.
inline void normalize(std::vector<float>& s, float peak) {
  float m = 0.0f;
  for (float v : s) m = std::max(m, std::fabs(v));
  if (m <= 0.0f) return;
  for (float& v : s) v *= peak / m;
}

// Adds `src` into `dst` from `at`, cut at dst's end.
inline void mix_into(std::vector<float>& dst, const std::vector<float>& src, std::size_t at, float gain = 1.0f) {
  for (std::size_t i = 0; i < src.size() && at + i < dst.size(); ++i) dst[at + i] += src[i] * gain;
}

// Attack and release in seconds, linear, over a clip of n samples.
inline float envelope(std::size_t i, std::size_t n, double attack, double release, double rate = 48000.0) {
  const double t = static_cast<double>(i) / rate, end = static_cast<double>(n) / rate;
  double g = 1.0;
  if (attack > 0.0 && t < attack) g = t / attack;
  if (release > 0.0 && end - t < release) g = std::min(g, (end - t) / release);
  return static_cast<float>(std::max(0.0, g));
}

}  // namespace quarn::soundgen
