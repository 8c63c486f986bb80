#pragma once
// Deterministic hashes shared by client and server (vein generation, noise,
// cache names): the program's SplitMix64 chain and FNV-1a-64.

#include <cstdint>
#include <string_view>

namespace quarn::core {

// One SplitMix64 step whose output is also the next state:
// mix(x + 0x9E3779B97F4A7C15) in wrapping arithmetic.
constexpr std::uint64_t splitmix_next(std::uint64_t x) {
  std::uint64_t z = x + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// A draw as a fraction in [0, 1): (r >> 11) * 2^-53.
constexpr double splitmix_frac(std::uint64_t r) {
  return static_cast<double>(r >> 11) * (1.0 / 9007199254740992.0);
}

constexpr std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (char c : bytes) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x100000001B3ULL;
  }
  return h;
}

}  // namespace quarn::core
