/*
 * Bakes value noise on the CPU, one byte per texel, and wraps the bytes as an image that tiles on
 * repeat. Integer coordinates are hashed to lattice values, and each texel blends the eight values
 * around it. Each lattice lookup wraps its coordinates, so the last texels blend towards the first
 * plane and the volume meets itself without a seam.
 */
#include "world/grass/noise_volume.hpp"

#include <algorithm>
#include <cmath>

#include "quarn/core/hash.hpp"

namespace quarn::plugins::grass {
namespace {

constexpr std::int64_t kPeriod = 64;

// The remainder keeps the sign of v, hence the second step: -1 stays -1, becomes 63 after the
// addition, and 64 gives 0.
std::uint64_t wrap(std::int64_t v) { return static_cast<std::uint64_t>(((v % kPeriod) + kPeriod) % kPeriod); }

float lerp(float a, float b, float t) { return a + t * (b - a); }

}  // namespace

float noise_lattice(std::int64_t a, std::int64_t b, std::int64_t c) {
  // Each axis has its own multiplier, so swapping two coordinates gives a different key in
  // general.
  const std::uint64_t k =
      (wrap(a) * 0x9E3779B97F4A7C15ULL) ^ (wrap(b) * 0xBF58476D1CE4E5B9ULL) ^ (wrap(c) * 0x94D049BB133111EBULL);
  return static_cast<float>(core::splitmix_frac(core::splitmix_next(k)));
}

std::vector<std::uint8_t> noise_texture() {
  // Every lattice value once, then each texel from its corners.
  std::vector<float> lattice(kPeriod * kPeriod * kPeriod);
  for (std::int64_t c = 0; c < kPeriod; ++c)
    for (std::int64_t b = 0; b < kPeriod; ++b)
      for (std::int64_t a = 0; a < kPeriod; ++a) lattice[(c * kPeriod + b) * kPeriod + a] = noise_lattice(a, b, c);
  // At the far edge ix + 1 is 64; wrapping first reads column 0 instead of running into the next
  // row.
  auto L = [&](std::int64_t a, std::int64_t b, std::int64_t c) {
    return lattice[(wrap(c) * kPeriod + wrap(b)) * kPeriod + wrap(a)];
  };
  std::vector<std::uint8_t> out(std::size_t{kNoiseSize} * kNoiseSize * kNoiseSize, 0);
  for (std::uint32_t z = 0; z < kNoiseSize; ++z) {
    for (std::uint32_t y = 0; y < kNoiseSize; ++y) {
      for (std::uint32_t x = 0; x < kNoiseSize; ++x) {
        // Even texels sit on a lattice point and odd ones halfway: x = 127 gives 63.5, between 63
        // and 64.
        const float px = 0.5f * static_cast<float>(x), py = 0.5f * static_cast<float>(y),
                    pz = 0.5f * static_cast<float>(z);
        const float fx0 = std::floor(px), fy0 = std::floor(py), fz0 = std::floor(pz);
        const auto ix = static_cast<std::int64_t>(fx0), iy = static_cast<std::int64_t>(fy0),
                   iz = static_cast<std::int64_t>(fz0);
        // At this resolution the fraction is 0 or 0.5, and the curve maps both to themselves.
        auto smooth = [](float f) { return (3.0f - 2.0f * f) * f * f; };
        const float sx = smooth(px - fx0), sy = smooth(py - fy0), sz = smooth(pz - fz0);
        const float x00 = lerp(L(ix, iy, iz), L(ix + 1, iy, iz), sx);
        const float x10 = lerp(L(ix, iy + 1, iz), L(ix + 1, iy + 1, iz), sx);
        const float x01 = lerp(L(ix, iy, iz + 1), L(ix + 1, iy, iz + 1), sx);
        const float x11 = lerp(L(ix, iy + 1, iz + 1), L(ix + 1, iy + 1, iz + 1), sx);
        const float v = lerp(lerp(x00, x10, sy), lerp(x01, x11, sy), sz);
        // NaN is the one value unequal to itself and becomes 0, since converting it to a byte
        // would be undefined. The conversion truncates, so 0.5 becomes 127.
        const float clamped = v != v ? 0.0f : std::clamp(v, 0.0f, 1.0f);
        out[(std::size_t{z} * kNoiseSize + y) * kNoiseSize + x] = static_cast<std::uint8_t>(clamped * 255.0f);
      }
    }
  }
  return out;
}

engine::Image noise_image() {
  engine::Image img = *engine::Image::with_layout(engine::ImageDimension::D3, engine::TextureFormat::R8Unorm,
                                                  kNoiseSize, kNoiseSize, kNoiseSize, 1, noise_texture());
  img.sampler = engine::SamplerDescriptor::repeating();
  img.sampler.mipmap_filter = engine::FilterMode::Nearest;
  img.sampler.lod_min_clamp = 0.0f;
  img.sampler.lod_max_clamp = 32.0f;
  img.keep_cpu_copy = false;
  return img;
}

}  // namespace quarn::plugins::grass
