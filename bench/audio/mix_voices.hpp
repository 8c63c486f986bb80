#pragma once
// The voices the mixer benchmarks play: 25 looping 2 s tones at 48 kHz, mixed
// in 1024-frame blocks.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace quarn::bench_audio {

inline constexpr std::uint32_t kRate = 48000;
inline constexpr int kVoices = 25;
inline constexpr std::size_t kBlock = 1024;  // frames per output callback

inline std::vector<float> tone(int i) {
  std::vector<float> s(kRate * 2);
  for (std::size_t k = 0; k < s.size(); ++k) {
    s[k] = 0.1f * static_cast<float>(std::sin(2.0 * std::numbers::pi * (110.0 + 20.0 * i) * static_cast<double>(k) / kRate));
  }
  return s;
}

}  // namespace quarn::bench_audio
