/*
 * Synthesises the ambient loops: weather, water, wind and animals. Each generator fills a buffer
 * one fade longer than the loop from its own seeded `Noise`, and writes or adds samples without
 * regard to their level. `add_ambient_sounds` passes the buffer through `finish`, which closes the
 * loop and sets the peak, and appends the result with its path. Generators share no state, so one
 * sound can change without altering the others.
 */
#include "ambient.hpp"

#include <algorithm>

#include "dsp.hpp"
#include "quarn/soundgen/sounds.hpp"

namespace quarn::soundgen {
namespace {

constexpr double kR = kRate;
constexpr double kFade = 1.5;  // seconds of tail cross-faded into the head

// Fractions of a sample are cut off: 1.5 s gives 72000 samples.
std::size_t frames(double seconds) { return static_cast<std::size_t>(seconds * kR); }

// A body one fade longer than the loop, for close_loop.
std::vector<float> body(double seconds) { return std::vector<float>(frames(seconds + kFade), 0.0f); }

// The peak is set after the loop is closed, because the cross-fade mixes tail and head and so
// changes the levels.
std::vector<float> finish(std::vector<float> s, float peak) {
  s = close_loop(std::move(s), frames(kFade));
  normalize(s, peak);
  return s;
}

// Rain: low-passed noise with drop clicks; `heavy` thickens both.
std::vector<float> rain(std::uint64_t seed, double seconds, bool heavy) {
  Noise n(seed);
  auto s = body(seconds);
  // Two equal filters in series cut the highs more steeply than one. Each keeps its own state, so
  // one object could not serve for both.
  LowPass lp(heavy ? 2600.0 : 1800.0), lp2(heavy ? 2600.0 : 1800.0);
  const double drops_per_second = heavy ? 90.0 : 28.0;
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(lp2(lp(n.white())) * (heavy ? 0.9 : 0.6));
  // The count follows the whole buffer, fade included: light rain of 14 s has 15.5 s to fill, and
  // at 28 drops per second gets 434.
  const auto count = static_cast<std::size_t>(drops_per_second * static_cast<double>(s.size()) / kR);
  for (std::size_t d = 0; d < count; ++d) {
    const auto at = static_cast<std::size_t>(n.unit() * static_cast<double>(s.size()));
    const double hz = n.range(2500.0, 6000.0), amp = n.range(0.1, heavy ? 0.5 : 0.35);
    // After 12 ms the decay has fallen to exp(-4.8), under 1 %, so cutting the click there leaves
    // no audible step.
    const std::size_t len = frames(0.012);
    for (std::size_t i = 0; i < len && at + i < s.size(); ++i) {
      const double t = static_cast<double>(i) / kR;
      s[at + i] += static_cast<float>(amp * std::sin(kTau * hz * t) * std::exp(-t * 400.0));
    }
  }
  return s;
}

std::vector<float> wind(std::uint64_t seed, double seconds) {
  Noise n(seed);
  Pink pink;
  BandPass leaves(900.0, 0.7);
  auto s = body(seconds);
  // The gust rates are drawn at random and do not fit the loop length. The cross-fade hides the
  // difference between tail and head.
  const double f1 = n.range(0.05, 0.09), f2 = n.range(0.13, 0.21), p = n.range(0.0, kTau);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / kR;
    // The three terms keep the gust between 0.1 and 1.0, so the wind never stops entirely.
    const double gust = 0.55 + 0.3 * std::sin(kTau * f1 * t + p) + 0.15 * std::sin(kTau * f2 * t);
    const double w = pink(n.white());
    s[i] = static_cast<float>((0.7 * w + 0.6 * leaves(w)) * gust);
  }
  return s;
}

// Surf: brown noise swelling at 0.1 Hz.
std::vector<float> sea(std::uint64_t seed, double seconds) {
  Noise n(seed);
  Brown brown;
  LowPass hiss(3000.0);
  auto s = body(seconds);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / kR;
    // One swell lasts 10 s, and the loops are 10 and 20 s long, so tail and head meet at the same
    // point of the wave.
    const double swell = 0.5 + 0.5 * std::sin(kTau * 0.1 * t);
    const double wave = 0.25 + 0.75 * swell * swell;
    // The cube holds the hiss back until near the crest: at a swell of 0.5 it is at 0.125, while
    // the brown noise is already at about 0.44.
    s[i] = static_cast<float>(brown(n.white()) * wave + 0.15 * hiss(n.white()) * swell * swell * swell);
  }
  return s;
}

std::vector<float> river(std::uint64_t seed, double seconds, bool big) {
  Noise n(seed);
  // A big river has lower bands and more weight on the lower one; a small one leans towards the
  // higher band.
  BandPass a(big ? 350.0 : 900.0, 0.8), b(big ? 900.0 : 2200.0, 1.2);
  auto s = body(seconds);
  const double ripple = n.range(0.3, 0.6);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / kR;
    const double w = n.white();
    const double mod = 0.85 + 0.15 * std::sin(kTau * ripple * t);
    s[i] = static_cast<float>((a(w) * (big ? 1.0 : 0.6) + b(w) * (big ? 0.4 : 0.7)) * mod);
  }
  return s;
}

// Rumbles over rain.
std::vector<float> thunder(std::uint64_t seed, double seconds) {
  // The changed seed gives the rain other noise than the rumbles. The buffer from `rain` already
  // includes the fade, so it is used as it is.
  auto s = rain(seed ^ 0x55u, seconds, true);
  for (float& v : s) v *= 0.5f;
  Noise n(seed);
  Brown brown;
  LowPass lp(120.0);
  const int rumbles = 3;
  for (int r = 0; r < rumbles; ++r) {
    // Each rumble starts within its own third. For 18 s the starts fall in 0.6–3.6, 6.6–9.6 and
    // 12.6–15.6 s. Long ones may overlap, so they are added, and the last may reach the end of the
    // buffer, where the loop below stops.
    const double start = (static_cast<double>(r) + n.range(0.1, 0.6)) * seconds / rumbles;
    const double len = n.range(2.5, 4.5);
    const auto at = frames(start);
    for (std::size_t i = 0; i < frames(len) && at + i < s.size(); ++i) {
      const double t = static_cast<double>(i) / kR;
      // Rises over 0.08 s to avoid a click, then dies away with a flutter of 2.3 Hz.
      const double env = std::min(1.0, t / 0.08) * std::exp(-t * 1.1) * (0.7 + 0.3 * std::sin(kTau * 2.3 * t));
      s[at + i] += static_cast<float>(lp(brown(n.white())) * env * 6.0);
    }
  }
  return s;
}

// Birds: 2–5 kHz chirps in short phrases.
std::vector<float> birds(std::uint64_t seed, double seconds) {
  Noise n(seed);
  auto s = body(seconds);
  double t0 = n.range(0.1, 0.6);
  // Only the start of a phrase has to lie within the loop; its last notes may run on into the
  // fade.
  while (t0 < seconds) {
    const int notes = 2 + static_cast<int>(n.unit() * 5);
    const double f_lo = n.range(2000.0, 3500.0), f_hi = n.range(3500.0, 5000.0);
    const double amp = n.range(0.3, 1.0);
    for (int k = 0; k < notes; ++k) {
      const double len = n.range(0.05, 0.14);
      const bool up = n.unit() < 0.5;
      const auto at = frames(t0);
      double phase = 0.0;
      const std::size_t m = frames(len);
      for (std::size_t i = 0; i < m && at + i < s.size(); ++i) {
        const double x = static_cast<double>(i) / static_cast<double>(m);
        const double f = up ? f_lo + (f_hi - f_lo) * x : f_hi - (f_hi - f_lo) * x;
        // The phase is summed step by step because the pitch changes at each sample; computing it
        // from time and current pitch would bend the sweep wrongly.
        phase += kTau * f / kR;
        // The half sine is zero at both ends of the note, so it starts and stops without a click.
        s[at + i] += static_cast<float>(amp * std::sin(phase) * std::sin(std::numbers::pi * x));
      }
      t0 += len + n.range(0.03, 0.09);
    }
    t0 += n.range(0.6, 2.2);
  }
  return s;
}

// Cicadas: a 4.5 kHz tone pulsed at 40 Hz, in slow swells.
std::vector<float> cicadas(std::uint64_t seed, double seconds) {
  Noise n(seed);
  auto s = body(seconds);
  LowPass grit(6000.0);
  const double swell = n.range(0.12, 0.2), p = n.range(0.0, kTau);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / kR;
    // The cube narrows each pulse: halfway up, 0.5 becomes 0.125, leaving short bursts with near
    // silence between them.
    const double pulse = std::pow(0.5 + 0.5 * std::sin(kTau * 40.0 * t), 3.0);
    const double level = 0.55 + 0.45 * std::sin(kTau * swell * t + p);
    const double tone = std::sin(kTau * 4500.0 * t) + 0.3 * std::sin(kTau * 9000.0 * t);
    s[i] = static_cast<float>((tone + 0.3 * grit(n.white())) * pulse * level);
  }
  return s;
}

// Gulls: falling harmonic sweeps, a few calls in a row.
std::vector<float> gulls(std::uint64_t seed, double seconds) {
  Noise n(seed);
  auto s = body(seconds);
  double t0 = n.range(0.2, 1.0);
  while (t0 < seconds) {
    const int calls = 1 + static_cast<int>(n.unit() * 4);
    const double amp = n.range(0.4, 1.0);
    for (int c = 0; c < calls; ++c) {
      const double len = n.range(0.25, 0.45);
      // The end pitch is a share of the start pitch, so each call falls: 1200 Hz at 0.5 ends at
      // 600 Hz.
      const double f0 = n.range(1100.0, 1500.0), f1 = f0 * n.range(0.45, 0.6);
      const auto at = frames(t0);
      const std::size_t m = frames(len);
      double phase = 0.0;
      // A row of calls can outlast the fade. One that would start past the end of the buffer adds
      // nothing.
      for (std::size_t i = 0; i < m && at + i < s.size(); ++i) {
        const double x = static_cast<double>(i) / static_cast<double>(m);
        phase += kTau * (f0 + (f1 - f0) * x) / kR;
        double v = 0.0;
        // Four harmonics at strength 1/h take their phase from the same sum, so they fall together
        // and stay in tune.
        for (int h = 1; h <= 4; ++h) v += std::sin(phase * h) / h;
        s[at + i] += static_cast<float>(amp * v * std::min(1.0, x * 12.0) * (1.0 - x));
      }
      t0 += len + n.range(0.08, 0.2);
    }
    t0 += n.range(1.5, 4.0);
  }
  return s;
}

}  // namespace

void add_ambient_sounds(std::vector<Sound>& out) {
  auto add = [&](std::string path, std::vector<float> s, float peak) {
    out.push_back({std::move(path), finish(std::move(s), peak), true});
  };
  for (int v = 1; v <= 2; ++v) {
    // The factor keeps the seeds of the two variants apart: 7920 to 7929 for the first, 15839 to
    // 15848 for the second. A new sound needs an offset of its own, or it would draw the same
    // noise as another.
    const auto seed = static_cast<std::uint64_t>(v) * 7919u;
    const std::string n = std::to_string(v);
    add("sounds/animals/birds/birds_" + n + ".ogg", birds(seed + 1, 14.0 + v * 2), 0.7f);
    add("sounds/animals/cicadas/cicadas_" + n + ".ogg", cicadas(seed + 2, 12.0 + v * 2), 0.5f);
    add("sounds/animals/seagulls/seagulls_" + n + ".ogg", gulls(seed + 3, 15.0 + v * 2), 0.6f);
    add("sounds/weather/wind_trees/wind_" + n + ".ogg", wind(seed + 4, 16.0 + v * 2), 0.6f);
    add("sounds/weather/light_rain/light_rain_" + n + ".ogg", rain(seed + 5, 12.0 + v * 2, false), 0.5f);
    add("sounds/weather/heavy_rain/heavy_rain_" + n + ".ogg", rain(seed + 6, 12.0 + v * 2, true), 0.7f);
    add("sounds/weather/thunderstorm/thunder_" + n + ".ogg", thunder(seed + 7, 18.0), 0.85f);
    add("sounds/sea/sea_shore/sea_" + n + ".ogg", sea(seed + 8, 10.0 * v), 0.7f);
    add("sounds/rivers/normal_river/river_" + n + ".ogg", river(seed + 9, 12.0 + v * 2, false), 0.5f);
    add("sounds/rivers/big_river/big_river_" + n + ".ogg", river(seed + 10, 14.0 + v * 2, true), 0.65f);
  }
}

}  // namespace quarn::soundgen
