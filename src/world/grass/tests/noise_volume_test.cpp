/*
 * Pins the baked noise to exact bytes and checks that it tiles, first on the lattice and then in
 * the finished volume. A change to the hash, the blend or the truncation to bytes shows up here.
 */
#include "world/grass/noise_volume.hpp"

#include <gtest/gtest.h>

namespace quarn::plugins::grass {
namespace {

TEST(NoiseVolume, BakedTexels) {
  const std::vector<std::uint8_t> v = noise_texture();
  ASSERT_EQ(v.size(), 2097152u);
  auto texel = [&](std::size_t x, std::size_t y, std::size_t z) { return v[z * 16384 + y * 128 + x]; };
  struct Case {
    std::size_t x, y, z;
    int value;
  };
  for (const Case& c : {Case{0, 0, 0, 225}, Case{1, 0, 0, 167}, Case{2, 0, 0, 110}, Case{0, 1, 0, 226},
                        Case{0, 0, 1, 205}, Case{1, 1, 1, 157}, Case{127, 127, 127, 173}}) {
    EXPECT_EQ(texel(c.x, c.y, c.z), c.value) << c.x << "," << c.y << "," << c.z;
  }
  // Even entries are lattice points and odd ones their midpoints: 225 and 110 average 167.5,
  // stored as 167.
  const std::uint8_t row[] = {225, 167, 110, 58, 6, 127, 247, 137};
  for (std::size_t x = 0; x < 8; ++x) EXPECT_EQ(texel(x, 0, 0), row[x]) << x;
}

TEST(NoiseVolume, WrapsWithoutASeam) {
  // Texel 127 lies halfway between lattice 63 and lattice 64, which is lattice 0.
  const std::vector<std::uint8_t> v = noise_texture();
  // Even y at z = 0 lands on a lattice row, 126 on row 63, so only the blend along x remains to be
  // recomputed.
  for (std::int64_t y : {0, 40, 126}) {
    const float a = noise_lattice(63, y / 2, 0), b = noise_lattice(0, y / 2, 0);
    EXPECT_EQ(v[static_cast<std::size_t>(y) * 128 + 127], static_cast<std::uint8_t>((a + 0.5f * (b - a)) * 255.0f))
        << y;
  }
  EXPECT_EQ(noise_lattice(64, 3, 5), noise_lattice(0, 3, 5));
  // Negative coordinates must wrap upwards too, which a bare remainder would not do.
  EXPECT_EQ(noise_lattice(-1, 3, 5), noise_lattice(63, 3, 5));
  const engine::Image img = noise_image();
  EXPECT_EQ(img.dimension, engine::ImageDimension::D3);
  EXPECT_EQ(img.format, engine::TextureFormat::R8Unorm);
  EXPECT_EQ(img.expected_size(), img.data.size());
  EXPECT_EQ(img.sampler.address_w, engine::AddressMode::Repeat);
}

}  // namespace
}  // namespace quarn::plugins::grass
