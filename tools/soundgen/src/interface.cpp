#include <cmath>

#include "ambient.hpp"
#include "dsp.hpp"
#include "quarn/soundgen/sounds.hpp"

namespace quarn::soundgen {

namespace {

// A soft two-note chime (E6 then A6 a tenth of a second later), each note a
// sine with a quiet octave, struck and decaying over a third of a second.
std::vector<float> chime() {
  const std::size_t n = kRate * 45 / 100;
  std::vector<float> out(n, 0.0f);
  const double notes[][2] = {{0.0, 1318.5}, {0.1, 1760.0}};
  for (const auto& [start, hz] : notes) {
    const auto first = static_cast<std::size_t>(start * kRate);
    for (std::size_t i = first; i < n; ++i) {
      const double t = static_cast<double>(i - first) / kRate;
      const double attack = std::min(t / 0.004, 1.0);
      const double env = attack * std::exp(-t * 9.0);
      const double tone = std::sin(kTau * hz * t) + 0.25 * std::sin(kTau * 2.0 * hz * t);
      out[i] += static_cast<float>(0.32 * env * tone);
    }
  }
  return out;
}

}  // namespace

void add_interface_sounds(std::vector<Sound>& out) { out.push_back({"sounds/ui/chat.mp3", chime(), false}); }

}  // namespace quarn::soundgen
