/*
 * Computes repeatable lattice noise, the heading of a vector within a tangent plane, and the
 * packing of 64-bit words into bytes. The three are independent of each other.
 */
#include "quarn/core/noise.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "quarn/core/cube.hpp"
#include "quarn/core/hash.hpp"
#include "quarn/core/saturate.hpp"

namespace quarn::core {

double value_noise(std::uint64_t seed, std::uint8_t salt, double x, double y, double scale) {
  const double fx = x / scale;
  const double fy = y / scale;
  const auto ix = saturating_cast<std::int64_t>(std::floor(fx));
  const auto iy = saturating_cast<std::int64_t>(std::floor(fy));
  const std::uint64_t h = splitmix_next(splitmix_next(seed) ^ salt);
  // A corner's value depends only on the seed, the salt and its own coordinates, so neighbouring
  // cells agree on the corners they share and the noise has no jumps at cell edges.
  auto corner = [h](std::int64_t cx, std::int64_t cy) {
    const std::uint64_t z =
        splitmix_next(splitmix_next(h ^ static_cast<std::uint64_t>(cx)) ^ static_cast<std::uint64_t>(cy));
    return splitmix_frac(z) * 2.0 - 1.0;
  };
  // Wrapping +1 on the lattice, as two's-complement patterns.
  const auto ix1 = static_cast<std::int64_t>(static_cast<std::uint64_t>(ix) + 1);
  const auto iy1 = static_cast<std::int64_t>(static_cast<std::uint64_t>(iy) + 1);
  const double tx = fx - static_cast<double>(ix);
  const double ty = fy - static_cast<double>(iy);
  // Smoothstep weights have zero slope at 0 and 1, so cells join without a crease; tx = 0.25 gives
  // 0.0625 * 2.5 = 0.15625.
  const double sx = tx * tx * (3.0 - 2.0 * tx);
  const double sy = ty * ty * (3.0 - 2.0 * ty);
  return (corner(ix, iy) * (1.0 - sx) + corner(ix1, iy) * sx) * (1.0 - sy) +
         (corner(ix, iy1) * (1.0 - sx) + corner(ix1, iy1) * sx) * sy;
}

float tangent_heading(const Vec3d& v, const Vec3d& p) {
  const Vec3d n = normalize_or_zero(p);
  const Vec3d proj = v - n * dot3(v, n);
  // A v that is zero or parallel to p has no heading.
  if (dot3(proj, proj) <= 1e-18) return 0.0f;
  const Vec3d d = normalize_or_zero(proj);
  const TangentFrame tf = tangent_frame(n);
  return std::atan2(static_cast<float>(dot3(d, tf.t2)), static_cast<float>(dot3(d, tf.t1)));
}

void append_words(std::vector<std::uint8_t>& out, std::span<const std::uint64_t> words) {
  const std::size_t at = out.size();
  out.resize(at + words.size() * 8);
  static_assert(std::endian::native == std::endian::little, "words are packed least significant byte first");
  // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
  if (!words.empty()) std::memcpy(out.data() + at, words.data(), words.size() * 8);
}

std::vector<std::uint8_t> words_to_bytes(std::span<const std::uint64_t> words) {
  std::vector<std::uint8_t> out;
  append_words(out, words);
  return out;
}

}  // namespace quarn::core
