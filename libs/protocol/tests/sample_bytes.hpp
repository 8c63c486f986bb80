#pragma once
// Fills every variant of a message type with values decoded from seeded,
// small random bytes, so that round trips cover every field of every variant
// without a hand-written sample per variant.

#include <cstdint>
#include <random>
#include <utility>
#include <variant>
#include <vector>

#include "quarn/core/serial/codec.hpp"

namespace quarn::protocol::testing {

// Bytes that decode often: mostly 0 and 1 (valid bools, options, short
// counts, first enum members), some larger values for numbers.
inline std::vector<std::uint8_t> small_random_bytes(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::uniform_int_distribution<int> pick(0, 9);
  for (auto& b : out) {
    const int p = pick(rng);
    b = static_cast<std::uint8_t>(p < 5 ? 0 : p < 8 ? 1 : p == 8 ? 2 : 0x41);
  }
  return out;
}

// Decoded samples of variant alternative `index` of T (whose serialization is
// the variant index followed by the alternative).
template <typename T>
std::vector<T> samples_of(std::size_t index, int tries = 400) {
  std::mt19937 rng(static_cast<unsigned>(1234 + index));
  std::vector<T> out;
  for (int t = 0; t < tries; ++t) {
    auto bytes = small_random_bytes(rng, 600);
    bytes.insert(bytes.begin(), static_cast<std::uint8_t>(index));
    T v{};
    if (!core::serial::decode_into(bytes, v)) out.push_back(std::move(v));
  }
  return out;
}

}  // namespace quarn::protocol::testing
