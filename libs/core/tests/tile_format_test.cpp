/*
 * Checks where atlas tiles are stored and how height and biome tiles are read from their
 * compressed form. Test bodies are built byte by byte, compressed with zst and handed to the
 * parsers, so a single wrong byte or count can be tried at a time. Damaged input has to come back
 * as an error result and not as a partly filled tile.
 */
#include "quarn/core/tile_format.hpp"

#include <gtest/gtest.h>

#include "quarn/core/file_io.hpp"
#include "quarn/core/zstd_frame.hpp"
#include "test_dir.hpp"

namespace quarn::core {
namespace {

std::vector<std::uint8_t> zst(std::vector<std::uint8_t> body) { return *zstd_compress(body, 1); }

// A record: low, high, then a sample list of `count` entries made of `sample` bytes.
std::vector<std::uint8_t> height_record(std::size_t count, std::vector<std::uint8_t> sample) {
  // The bytes 0x01 and 0x02 are zigzag for -1 and 1. The count is a two-byte varint, low seven
  // bits first: 4225 = 33 * 128 + 1 becomes 0x81, 0x21. Two bytes reach up to 16383.
  std::vector<std::uint8_t> b{0x01, 0x02, static_cast<std::uint8_t>(0x80 | (count & 0x7f)),
                              static_cast<std::uint8_t>(count >> 7)};
  for (std::size_t i = 0; i < count; ++i) b.insert(b.end(), sample.begin(), sample.end());
  return b;
}

TEST(TileFormat, PathsFollowLayerFaceLevelAndPosition) {
  EXPECT_EQ(atlas_tile_path("a", AtlasLayer::Height, {17, 40, 2, 6}), std::filesystem::path("a/height/2/6/17_40.hgt"));
  EXPECT_EQ(atlas_tile_path("a", AtlasLayer::Biome, {0, 0, 0, 0}), std::filesystem::path("a/biome/0/0/0_0.bio"));
  EXPECT_EQ(atlas_tile_path("", AtlasLayer::Height, {17, 40, 2, 6}), std::filesystem::path("height/2/6/17_40.hgt"));
}

TEST(TileFormat, DecodesZigZagHeights) {
  // The sample bytes decode to 65535, which zigzag turns into -32768; 0xFE, 0xFF, 0x03 below is
  // 65534 and gives 32767. Both ends of the 16-bit range are covered.
  auto t = parse_height_tile(zst(height_record(kTileSamples, {0xFF, 0xFF, 0x03})));
  ASSERT_TRUE(t.ok()) << t.error().what();
  EXPECT_EQ(t->low, -1);
  EXPECT_EQ(t->high, 1);
  EXPECT_EQ(t->samples.front(), -32768);
  auto top = parse_height_tile(zst(height_record(kTileSamples, {0xFE, 0xFF, 0x03})));
  EXPECT_EQ(top->samples.back(), 32767);
  // Trailing bytes are ignored.
  auto body = height_record(kTileSamples, {0x02});
  body.push_back(0x99);
  EXPECT_TRUE(parse_height_tile(zst(body)).ok());
}

TEST(TileFormat, RefusesMalformedTiles) {
  struct Case { const char* what; std::vector<std::uint8_t> file; };
  std::vector<Case> cases{
      {"third varint byte above 3", zst(height_record(kTileSamples, {0xFF, 0xFF, 0x04}))},
      {"short sample count", zst(height_record(kTileSamples - 1, {0x02}))},
      {"long sample count", zst(height_record(kTileSamples + 1, {0x02}))},
      {"empty list", zst({0x00, 0x00, 0x00})},
      {"cut short", zst(height_record(kTileSamples, {0x02, 0x02}))},
      {"not zstd", {1, 2, 3, 4}},
  };
  // Replaces the "cut short" entry with a record that lacks its last byte. The index follows the
  // order of the list above, so a case inserted before it means changing this number.
  cases[4].file = zst([] { auto b = height_record(kTileSamples, {0x02}); b.resize(b.size() - 1); return b; }());
  for (const Case& c : cases) EXPECT_FALSE(parse_height_tile(c.file).ok()) << c.what;
  // Decompressed size is bounded before any parsing.
  std::vector<std::uint8_t> huge(kMaxTileBytes + 1, 0);
  EXPECT_FALSE(parse_height_tile(zst(huge)).ok());
}

TEST(TileFormat, BiomeWithCutSecondListFailsWhole) {
  BiomeTile t;
  t.classes.assign(kTileSamples, 3);
  t.tree_density.assign(kTileSamples, 40);
  auto file = *encode_biome_tile(t, 1);
  auto ok = parse_biome_tile(file);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->tree_density[17], 40);
  auto body = *zstd_decompress(file, 1 << 20);
  // The cut falls in the density list at the end. The class list is still complete, yet the tile
  // must not be returned with classes alone.
  body.resize(body.size() - 10);
  EXPECT_FALSE(parse_biome_tile(zst(body)).ok());
}

TEST(TileFormat, MissingFileNamesThePath) {
  TestDir dir;
  const auto path = dir.path() / "height" / "1" / "0" / "0_0.hgt";
  auto r = decode_height_tile(path);
  ASSERT_FALSE(r.ok());
  // rfind with position 0 tests for a prefix: the message must start with "read " and the full
  // path.
  EXPECT_EQ(r.error().what().rfind("read " + path.string(), 0), 0u) << r.error().what();
}

}  // namespace
}  // namespace quarn::core
