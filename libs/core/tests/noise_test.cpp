/*
 * Checks hashes, lattice noise, headings on a sphere and word packing, mostly against exact
 * values. One noise test rebuilds a lattice corner from the hash functions, so a change to how
 * they are chained shows up there.
 */
#include "quarn/core/noise.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "quarn/core/cube.hpp"
#include "quarn/core/hash.hpp"

namespace quarn::core {
namespace {

TEST(Hashes, SplitMixAndFnvVectors) {
  EXPECT_EQ(splitmix_next(0), 0xE220A8397B1DCDAFULL);
  // The chain feeds each output back as the next state.
  EXPECT_EQ(splitmix_next(splitmix_next(0)), splitmix_next(0xE220A8397B1DCDAFULL));
  // The cache file digest of ("river_near", A = 0, B = 1).
  EXPECT_EQ(splitmix_next(splitmix_next(0 ^ 0xE5490353016DD5D2ULL) ^ 1), 0x15e267aef93b14e1ULL);
  EXPECT_EQ(fnv1a64(""), 0xCBF29CE484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xAF63DC4C8601EC8CULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171F73967E8ULL);
  // The top 53 bits give (2^53 - 1) / 2^53, so even the largest hash stays below 1.
  EXPECT_EQ(splitmix_frac(~0ULL), 1.0 - std::ldexp(1.0, -53));
}

TEST(ValueNoise, LatticePointsGiveCornerValues) {
  const double at0 = value_noise(7, 3, 0.0, 0.0, 9.0);
  EXPECT_EQ(at0, value_noise(7, 3, 0.0, 0.0, 64.0));
  const std::uint64_t h = splitmix_next(splitmix_next(7) ^ 3);
  // 8 / 4 and -4 / 4 give lattice point (2, -1). The -1 enters the chain as a 64-bit two's
  // complement value, and the fraction in [0, 1) is mapped to [-1, 1).
  const double corner = splitmix_frac(splitmix_next(splitmix_next(h ^ 2) ^ static_cast<std::uint64_t>(-1))) * 2 - 1;
  EXPECT_EQ(value_noise(7, 3, 8.0, -4.0, 4.0), corner);
  EXPECT_NE(value_noise(7, 4, 0.0, 0.0, 9.0), at0);
  for (double x = -20; x < 20; x += 0.37) {
    const double n = value_noise(1, 0, x, x * 0.7, 4.0);
    EXPECT_GE(n, -1.0);
    EXPECT_LT(n, 1.0);
  }
}

TEST(ValueNoise, NegativeCoordinatesUseFloor) {
  // x / scale = -0.5 lies between lattice points -1 and 0: halfway in smoothstep.
  const double a = value_noise(5, 0, -4.0, 0.0, 4.0);
  const double b = value_noise(5, 0, 0.0, 0.0, 4.0);
  EXPECT_DOUBLE_EQ(value_noise(5, 0, -2.0, 0.0, 4.0), (a + b) * 0.5);
}

TEST(TangentHeading, MeasuresFromFirstTangentAxis) {
  const Vec3d p{0.3, 0.4, 0.86};
  const Vec3d n = normalize_or_zero(p);
  const TangentFrame tf = tangent_frame(n);
  EXPECT_EQ(tangent_heading(tf.t1, p), 0.0f);
  EXPECT_FLOAT_EQ(tangent_heading(tf.t2, p), std::numbers::pi_v<float> / 2);
  // A vector along p has no part in the tangent plane at p, so the heading falls back to 0.
  EXPECT_EQ(tangent_heading(p * 3.0, p), 0.0f);
  const Vec3d v = tf.t1 - tf.t2 * 0.5 + n;
  // The part along n and the lengths of both arguments drop out.
  EXPECT_EQ(tangent_heading(v * 7.0, p * 0.1), tangent_heading(v, p));
}

TEST(WordPacking, LeastSignificantByteFirst) {
  const std::uint64_t w[] = {0x0102030405060708ULL};
  EXPECT_EQ(words_to_bytes(w), (std::vector<std::uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_TRUE(words_to_bytes({}).empty());
}

}  // namespace
}  // namespace quarn::core
