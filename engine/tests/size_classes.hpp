#pragma once
// Payloads of every size class around the inline buffers of the engine's
// type-erased holders (callables, queued commands), to be run under ASan: a
// holder that places more than it checked writes past its buffer.

#include <array>
#include <cstddef>
#include <cstdint>

namespace quarn::engine::testing {

// N bytes aligned to A, filled with a pattern that depends on a seed.
template <std::size_t N, std::size_t A = 1>
struct alignas(A) Blob {
  std::array<std::uint8_t, N> bytes{};

  static Blob filled(std::uint8_t seed) {
    Blob b;
    for (std::size_t i = 0; i < N; ++i) b.bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
  }
  bool holds(std::uint8_t seed) const { return *this == filled(seed); }
  bool operator==(const Blob&) const = default;
};

// Calls f.template operator()<N, A>() for each size and alignment that sits on
// either side of an inline buffer's edge (payloads of 8–64 bytes, with and
// without a dispatch header in front), plus over-aligned and large ones.
template <typename F>
void for_each_size_class(F&& f) {
  f.template operator()<1, 1>();
  f.template operator()<8, 8>();
  f.template operator()<9, 1>();
  f.template operator()<16, 8>();
  f.template operator()<16, 16>();
  f.template operator()<24, 8>();
  f.template operator()<32, 8>();
  f.template operator()<33, 1>();
  f.template operator()<40, 8>();
  f.template operator()<41, 1>();
  f.template operator()<48, 16>();
  f.template operator()<56, 8>();
  f.template operator()<64, 32>();
  f.template operator()<64, 64>();
  f.template operator()<200, 8>();
}

}  // namespace quarn::engine::testing
