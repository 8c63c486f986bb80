#pragma once
// The terrain shader's noise volume: tileable value noise baked into a
// 128 x 128 x 128 volume of bytes (one octave, lattice period 64, two texels
// per lattice cell), so the shader samples a texture instead of evaluating
// noise. No seed: every run bakes the same bytes.

#include <cstdint>
#include <vector>

#include "quarn/engine/image.hpp"

namespace quarn::plugins::grass {

inline constexpr std::uint32_t kNoiseSize = 128;

// Lattice value in [0, 1) at integer coordinates, each taken modulo 64.
float noise_lattice(std::int64_t a, std::int64_t b, std::int64_t c);

// 2,097,152 bytes; texel (x, y, z) at z * 16384 + y * 128 + x.
std::vector<std::uint8_t> noise_texture();

// The volume as a 3D R8 image with a repeating, linear sampler.
engine::Image noise_image();

}  // namespace quarn::plugins::grass
