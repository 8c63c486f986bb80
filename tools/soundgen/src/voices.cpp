/*
 * Makes short unit voices and job sounds from oscillators, filters and seeded noise. add_voices
 * can instead ask an external speech program for each line, and falls back to the formant voice
 * for just those lines where that gives nothing. The job sounds share one pattern: a fixed seed
 * per variant, a shaped mix in a loop, then a common peak. Fixed seeds make the synthesized clips
 * repeatable.
 */
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <filesystem>
#include <string>

#include "ambient.hpp"
#include "dsp.hpp"
#include "quarn/soundgen/sounds.hpp"

extern char** environ;

namespace quarn::soundgen {
namespace {

// Centre frequencies in Hz of the three resonators, lowest first.
struct Vowel {
  double f1, f2, f3;
};
constexpr Vowel kA{730, 1090, 2440}, kE{530, 1840, 2480}, kI{390, 1990, 2550}, kO{570, 840, 2410}, kU{440, 1020, 2240};

// A pulse train through three formant resonators, gliding between two vowels.
std::vector<float> formant_voice(Vowel from, Vowel to, double seconds, double f0_start, double f0_end, std::uint64_t seed) {
  Noise n(seed);
  const auto len = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> s(len, 0.0f);
  BandPass r1(from.f1, 6.0), r2(from.f2, 9.0), r3(from.f3, 12.0);
  // The glottis: a soft pulse, falling about 12 dB an octave, not a click.
  LowPass tilt1(500.0), tilt2(900.0);
  double phase = 0.0;
  for (std::size_t i = 0; i < len; ++i) {
    const double x = static_cast<double>(i) / static_cast<double>(len);
    // Holds the first vowel for 35% of the clip, moves over the next 30% and stays on the second.
    // From kE to kA, f1 is halfway at x = 0.5: 630 Hz.
    const double glide = x < 0.35 ? 0.0 : std::min(1.0, (x - 0.35) / 0.3);
    // New coefficients every 64 samples spare most of the trigonometry. set() leaves the filter's
    // history alone, so the resonance rings on through the change.
    if (i % 64 == 0) {
      r1.set(from.f1 + (to.f1 - from.f1) * glide, 6.0);
      r2.set(from.f2 + (to.f2 - from.f2) * glide, 9.0);
      r3.set(from.f3 + (to.f3 - from.f3) * glide, 12.0);
    }
    // A straight pitch slide with a 5.5 Hz vibrato of 1% either way; x * seconds is the time in
    // seconds.
    const double f0 = (f0_start + (f0_end - f0_start) * x) * (1.0 + 0.01 * std::sin(kTau * 5.5 * x * seconds));
    phase += f0 / kRate;
    double pulse = 0.0;
    if (phase >= 1.0) {
      // Keeps the remainder instead of going to zero, so rounding to whole samples does not add up
      // and pull the pitch flat.
      phase -= 1.0;
      pulse = 1.0;
    }
    // The noise joins after the two low-passes, so it keeps its high end as breath over the
    // pulses.
    const double src = tilt2(tilt1(pulse * 20.0)) + 0.01 * n.white();
    const double v = r1(src) + 0.6 * r2(src) + 0.3 * r3(src);
    s[i] = static_cast<float>(v * envelope(i, len, 0.03, 0.08));
  }
  normalize(s, 0.8f);
  return s;
}

// espeak-ng into a WAV file, run without a shell; nothing when it is not installed or fails.
std::optional<std::vector<float>> espeak(const std::string& text, std::uint32_t variant) {
  // The process id and the variant keep parallel runs and separate lines from sharing a file.
  const auto path = std::filesystem::temp_directory_path() / ("quarn-soundgen-" + std::to_string(::getpid()) + "-" +
                                                              std::to_string(variant) + ".wav");
  // Cycles through m1 to m7: variant 0 gives en+m1, and 7 would give en+m1 again.
  const std::string voice = "en+m" + std::to_string(1 + variant % 7);
  std::vector<std::string> args{"espeak-ng", "-v", voice, "-s", "150", "-w", path.string(), text};
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The text goes over as a single argument, so "Yes?" needs no quoting. A missing program may
  // show as an error here or as a nonzero exit status below.
  if (posix_spawnp(&pid, "espeak-ng", nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  int status = 0;
  // Waiting also makes sure that the file is finished before it is read.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  auto samples = read_mono(path);
  std::error_code ec;
  // Removed whether or not the read worked; an error from the removal is ignored.
  std::filesystem::remove(path, ec);
  if (!samples || samples->empty()) return std::nullopt;
  return std::move(*samples);
}

}  // namespace

void add_voices(std::vector<Sound>& out, bool use_espeak) {
  // f0a and f0b are the pitch in Hz at start and end: the select lines rise, the moving lines
  // fall. Vowels, pitch and seconds apply only to the formant voice.
  struct Line {
    const char* path;
    const char* text;
    Vowel from, to;
    double seconds, f0a, f0b;
  };
  const Line lines[] = {
      {"sounds/human/select1.ogg", "Yes?", kE, kA, 0.42, 118, 150},
      {"sounds/human/select2.ogg", "My lord?", kA, kI, 0.5, 105, 140},
      {"sounds/human/select3.ogg", "Ready.", kE, kI, 0.45, 130, 155},
      {"sounds/human/moving1.ogg", "On my way.", kO, kA, 0.55, 140, 105},
      {"sounds/human/moving2.ogg", "At once.", kA, kU, 0.5, 135, 100},
      {"sounds/human/moving3.ogg", "Moving out.", kU, kO, 0.6, 125, 98},
  };
  // Picks the espeak voice and offsets the formant seed, so reordering the lines changes how they
  // sound.
  std::uint32_t k = 0;
  for (const Line& l : lines) {
    std::optional<std::vector<float>> spoken;
    if (use_espeak) spoken = espeak(l.text, k);
    // The same peak as formant_voice sets, so both sources are equally loud at their peaks.
    if (spoken) normalize(*spoken, 0.8f);
    out.push_back({l.path, spoken ? std::move(*spoken) : formant_voice(l.from, l.to, l.seconds, l.f0a, l.f0b, 101 + k), false});
    ++k;
  }
}

namespace {

// Three layers from one noise source: a 6 ms click, a decaying body tone and a short noise crack.
std::vector<float> chop(std::uint64_t seed, double body_hz) {
  Noise n(seed);
  const auto len = static_cast<std::size_t>(0.35 * kRate);
  std::vector<float> s(len, 0.0f);
  LowPass lp(4000.0);
  for (std::size_t i = 0; i < len; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double click = t < 0.006 ? (n.white() - lp(n.white())) * (1.0 - t / 0.006) : 0.0;
    // The overtone at 2.7 times the pitch dies sooner: after 0.1 s its decay is at 2%, the main
    // tone's at 11%.
    const double body = std::sin(kTau * body_hz * t) * std::exp(-t * 22.0) + 0.3 * std::sin(kTau * body_hz * 2.7 * t) * std::exp(-t * 40.0);
    const double crack = 0.15 * n.white() * std::exp(-t * 60.0);
    s[i] = static_cast<float>(1.2 * click + body + crack);
  }
  normalize(s, 0.85f);
  return s;
}

// A 3 ms noise strike over five ringing partials. scale shifts them together, so 1.12 moves 830 Hz
// to about 930 Hz. Higher partials are weaker and fade faster.
std::vector<float> stone(std::uint64_t seed, double scale) {
  Noise n(seed);
  const auto len = static_cast<std::size_t>(0.4 * kRate);
  std::vector<float> s(len, 0.0f);
  const double partials[] = {830.0, 1370.0, 2290.0, 3410.0, 4870.0};
  const double decays[] = {18.0, 24.0, 30.0, 42.0, 55.0};
  for (std::size_t i = 0; i < len; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double v = t < 0.003 ? n.white() * (1.0 - t / 0.003) : 0.0;
    for (int p = 0; p < 5; ++p) v += std::sin(kTau * partials[p] * scale * t) * std::exp(-t * decays[p]) / (1.0 + p * 0.5);
    s[i] = static_cast<float>(v);
  }
  normalize(s, 0.8f);
  return s;
}

// A scrape: band-passed noise swelling and fading, with a grainy flutter.
std::vector<float> scrape(std::uint64_t seed, double seconds) {
  Noise n(seed);
  const auto len = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> s(len, 0.0f);
  BandPass bp(700.0, 0.9);
  for (std::size_t i = 0; i < len; ++i) {
    const double x = static_cast<double>(i) / static_cast<double>(len);
    // The exponent pulls the peak forward to about x = 0.31, for a quick swell and a longer fade.
    // It starts at zero and ends close to it, so the clip has no click at either end.
    const double env = std::sin(std::numbers::pi * std::pow(x, 0.6));
    // Drawn afresh for each sample: about 30% pass at full level, the rest at 0.6.
    const double grain = 0.6 + 0.4 * (n.unit() < 0.3 ? 1.0 : 0.0);
    s[i] = static_cast<float>(bp(n.white()) * env * grain);
  }
  normalize(s, 0.7f);
  return s;
}

}  // namespace

// Variants of one job differ in seed and also in pitch or length, so they do not sound like
// copies.
void add_jobs(std::vector<Sound>& out) {
  out.push_back({"jobs/chop_wood_1.ogg", chop(11, 180.0), false});
  out.push_back({"jobs/chop_wood_2.ogg", chop(12, 165.0), false});
  out.push_back({"jobs/chop_wood_3.ogg", chop(13, 195.0), false});
  out.push_back({"jobs/mine_stone_1.ogg", stone(21, 1.0), false});
  out.push_back({"jobs/mine_stone_2.ogg", stone(22, 1.12), false});
  out.push_back({"jobs/dig_clay_1.ogg", scrape(31, 0.32), false});
  out.push_back({"jobs/dig_clay_2.ogg", scrape(32, 0.4), false});
}

}  // namespace quarn::soundgen
