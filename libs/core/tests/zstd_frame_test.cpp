/*
 * Checks that zstd_compress and zstd_decompress restore the input, respect the caller's output
 * limit and report damaged frames as errors.
 */
#include "quarn/core/zstd_frame.hpp"

#include <gtest/gtest.h>

namespace quarn::core {
namespace {

TEST(ZstdFrame, RoundTripsAndBoundsOutput) {
  std::vector<std::uint8_t> data(100000, 7);
  auto frame = *zstd_compress(data, 1);
  EXPECT_EQ(*zstd_decompress(frame, data.size()), data);
  // The limit is one byte short of the content, so decoding fails instead of returning a shortened
  // result.
  EXPECT_FALSE(zstd_decompress(frame, data.size() - 1).ok());
  // Two frames back to back decode as one stream, like the zstd tool does.
  auto twice = frame;
  twice.insert(twice.end(), frame.begin(), frame.end());
  EXPECT_EQ(zstd_decompress(twice, 2 * data.size())->size(), 2 * data.size());
}

TEST(ZstdFrame, RefusesDamagedInput) {
  std::vector<std::uint8_t> data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
  auto frame = *zstd_compress(data, 3);
  auto cut = frame;
  cut.resize(cut.size() - 3);
  // The limit of 1048576 is far above the 5000 bytes of content, so only the damage can cause the
  // refusal.
  EXPECT_FALSE(zstd_decompress(cut, 1 << 20).ok());
  auto trailing = frame;
  trailing.push_back(0x55);
  EXPECT_FALSE(zstd_decompress(trailing, 1 << 20).ok());
  EXPECT_FALSE(zstd_decompress({}, 1 << 20).ok());
  const std::uint8_t junk[] = {1, 2, 3, 4, 5, 6};
  EXPECT_FALSE(zstd_decompress(junk, 1 << 20).ok());
}

}  // namespace
}  // namespace quarn::core
