/*
 * Builds chord loops by adding sine tones into one buffer per piece. add_music walks a table of
 * pieces and hands each to render, which lays down the bars, folds the surplus tail into the head
 * with close_loop and then sets the level. No noise source is used, so the result depends on the
 * table alone.
 */
#include <array>
#include <string>

#include "ambient.hpp"
#include "dsp.hpp"
#include "quarn/soundgen/sounds.hpp"

namespace quarn::soundgen {
namespace {

// Equal temperament around note 69 at 440 Hz: twelve steps halve or double it, so 57 gives 220 Hz.
double midi_hz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// An additive tone: a few harmonics with falling weights, slightly detuned.
void add_tone(std::vector<float>& s, std::size_t at, double seconds, double hz, double amp, double brightness) {
  const auto n = static_cast<std::size_t>(seconds * kRate);
  for (std::size_t i = 0; i < n && at + i < s.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    double v = 0.0;
    // Weights are powers of brightness: at 0.5 they run 1, 0.5, 0.25, 0.125, 0.0625. The detuning
    // grows with h, from 0.07% at the first to 0.35% at the fifth.
    for (int h = 1; h <= 5; ++h) v += std::pow(brightness, h - 1) * std::sin(kTau * hz * h * (1.0 + 0.0007 * h) * t);
    s[at + i] += static_cast<float>(amp * v * envelope(i, n, 0.6, 1.2));
  }
}

// The first note of each chord is also played an octave lower as the bass, so the order within a
// triple matters.
struct Piece {
  const char* path;
  std::array<std::array<int, 3>, 4> chords;  // MIDI notes
  double chord_seconds;
  double brightness;
  bool pulse;  // a low drum-like pulse (war)
};

std::vector<float> render(const Piece& p) {
  const double fade = 2.0;
  const double length = p.chord_seconds * 4 * 2;  // the progression twice
  // For 3.5 s chords: 28 s of music plus a 2 s tail, which close_loop takes off again.
  std::vector<float> s(static_cast<std::size_t>((length + fade) * kRate), 0.0f);
  for (int bar = 0; bar < 9; ++bar) {  // one more bar runs into the cross-fade
    const auto& chord = p.chords[static_cast<std::size_t>(bar % 4)];
    const auto at = static_cast<std::size_t>(bar * p.chord_seconds * kRate);
    // Tones outlast their bar by 0.8 s. With a 1.2 s release, they start to fade 0.4 s before the
    // next chord enters, so the chords overlap without a gap.
    for (int note : chord) add_tone(s, at, p.chord_seconds + 0.8, midi_hz(note), 0.2, p.brightness);
    add_tone(s, at, p.chord_seconds + 0.8, midi_hz(chord[0] - 12), 0.25, p.brightness * 0.6);
    if (p.pulse) {
      // Two beats a second: 7 in a 3.5 s bar, 6 in a 3 s one.
      for (int beat = 0; beat < static_cast<int>(p.chord_seconds * 2); ++beat) {
        const auto b = at + static_cast<std::size_t>(beat * 0.5 * kRate);
        for (std::size_t i = 0; i < static_cast<std::size_t>(0.25 * kRate) && b + i < s.size(); ++i) {
          const double t = static_cast<double>(i) / kRate;
          // The phase (70 - 30t)t makes the pitch fall as 70 - 60t, from 70 Hz to 55 Hz at 0.25 s,
          // where the decay has reached about 3%.
          s[b + i] += static_cast<float>(0.5 * std::sin(kTau * (70.0 - 30.0 * t) * t) * std::exp(-t * 14.0));
        }
      }
    }
  }
  s = close_loop(std::move(s), static_cast<std::size_t>(fade * kRate));
  // After the cross-fade, which can raise the peak where tail and head agree.
  normalize(s, 0.6f);
  return s;
}

}  // namespace

void add_music(std::vector<Sound>& out) {
  const Piece pieces[] = {
      {"music/soundtrack_day/day_1.ogg", {{{60, 64, 67}, {65, 69, 72}, {67, 71, 74}, {57, 60, 64}}}, 3.5, 0.45, false},
      {"music/soundtrack_day/day_2.ogg", {{{62, 66, 69}, {67, 71, 74}, {64, 67, 71}, {69, 73, 76}}}, 3.0, 0.5, false},
      {"music/soundtrack_night/night_1.ogg", {{{57, 60, 64}, {62, 65, 69}, {52, 55, 59}, {57, 60, 64}}}, 4.0, 0.3, false},
      {"music/soundtrack_night/night_2.ogg", {{{55, 58, 62}, {51, 55, 58}, {53, 57, 60}, {50, 53, 57}}}, 3.5, 0.3, false},
      {"music/soundtrack_war/war_1.ogg", {{{50, 57, 62}, {46, 53, 58}, {48, 55, 60}, {45, 52, 57}}}, 3.0, 0.6, true},
      {"music/soundtrack_war/war_2.ogg", {{{52, 59, 64}, {48, 55, 60}, {50, 57, 62}, {47, 54, 59}}}, 3.5, 0.65, true},
  };
  for (const Piece& p : pieces) out.push_back({p.path, render(p), true});
}

}  // namespace quarn::soundgen
