#pragma once
// Small shared helpers: deterministic value noise, the heading of a vector in
// the tangent plane of a point, and little-endian word packing for caches.

#include <cstdint>
#include <span>
#include <vector>

#include "quarn/core/vec.hpp"

namespace quarn::core {

// Smoothstep-interpolated lattice noise in [-1, 1); depends only on
// (seed, salt, x / scale, y / scale).
double value_noise(std::uint64_t seed, std::uint8_t salt, double x, double y, double scale);

// Angle of v in the tangent plane at p (0 along t1, +pi/2 along t2), in
// [-pi, pi]; 0 when v is (nearly) parallel to p.
float tangent_heading(const Vec3d& v, const Vec3d& p);

// 8 bytes per word, least significant byte first.
std::vector<std::uint8_t> words_to_bytes(std::span<const std::uint64_t> words);
// Appends the packed words to `out`.
void append_words(std::vector<std::uint8_t>& out, std::span<const std::uint64_t> words);

}  // namespace quarn::core
