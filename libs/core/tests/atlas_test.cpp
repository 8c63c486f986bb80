/*
 * Checks how directions become tile lookups, and how loaded tiles are remembered, dropped and
 * shared between threads. Tests write tiles through the fixture into a directory of their own,
 * open an Atlas on it and sample by direction. Order matters: a tile looked up before its file
 * exists stays absent in that Atlas, so files are written first unless the test is about that very
 * memory. Height and biome tiles sit in separate maps, each with its own limit.
 */
#include "quarn/core/atlas.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "atlas_fixture.hpp"
#include "env_guard.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/core/zstd_frame.hpp"
#include "test_dir.hpp"

namespace quarn::core {
namespace {
namespace fs = std::filesystem;

// Direction of level-6 sample (X, Y) of a face, inside its cell.
Vec3d at_sample(std::uint8_t face, double x, double y) { return *face_uv_to_dir(face, (x + 0.25) / 4096, (y + 0.25) / 4096); }

// Tile (2, 3) of face 4 starts at sample (128, 192), as each tile advances 64 samples. The height
// i * 100 + j tells column from row, so swapped axes would show.
TEST(Atlas, SamplesCellCornerWithoutInterpolation) {
  TestDir dir;
  write_height_tile(dir.path(), {2, 3, 4, 6}, [](std::uint32_t i, std::uint32_t j) { return std::int16_t(i * 100 + j); });
  write_biome_tile(dir.path(), {2, 3, 4, 6}, 7, 45);
  Atlas atlas(dir.path());
  // Sample (133, 201) is column 5, row 9 of the tile: 5 * 100 + 9 = 509.
  EXPECT_EQ(sample_height(atlas, at_sample(4, 2 * 64 + 5, 3 * 64 + 9)), 509.0f);
  // The fractions 5.7 and 9.1 are cut, not rounded, and the factor 3 shows that the length of the
  // direction does not matter.
  EXPECT_EQ(sample_height(atlas, *face_uv_to_dir(4, (128 + 5.7) / 4096, (192 + 9.1) / 4096) * 3.0), 509.0f);
  EXPECT_EQ(sample_biome(atlas, at_sample(4, 130, 200)), (BiomeSample{7, 0.45f}));
  // Tile (0, 0) has no file, which for biomes reads as class 255 with zero density.
  EXPECT_EQ(sample_biome(atlas, at_sample(4, 0, 0)), (BiomeSample{255, 0.0f}));
}

TEST(Atlas, FaceEdgeSamplesLastTile) {
  const Vec3d edge{1, 0, -1};  // face 0, u = 1
  const AtlasSampleIndex s = atlas_sample_index(edge);
  // u = 1 would be sample 4096, one past the end, so it is held at 4095 = 63 * 64 + 63: tile 63,
  // column 63. v = 0.5 is sample 2048 = 32 * 64: tile 32, row 0, hence index 63.
  EXPECT_EQ(s.key, (TileKey{63, 32, 0, 6}));
  EXPECT_EQ(s.index, 63u);
}

TEST(Atlas, MissingTileIsRememberedAsAbsent) {
  TestDir dir;
  Atlas atlas(dir.path());
  const Vec3d d = at_sample(1, 10, 10);
  EXPECT_FALSE(sample_height(atlas, d).has_value());
  write_height_tile(dir.path(), atlas_sample_index(d).key, [](auto, auto) { return std::int16_t(5); });
  EXPECT_FALSE(sample_height(atlas, d).has_value());  // not read again
  // A fresh Atlas has no memory of the failed lookup and reads the new file.
  EXPECT_EQ(sample_height(Atlas(dir.path()), d), 5.0f);
}

// The centre of the face is where tiles 31 and 32 meet on both axes, so all four must exist. Along
// u the samples are 2047 and 2049, with heights 10235 and 10245.
TEST(Atlas, SlopeAcrossOneSampleSpacing) {
  TestDir dir;
  // At the centre of face 4, t1 = +X runs along u; heights rise 5 m per sample.
  for (std::uint32_t x = 31; x <= 32; ++x)
    for (std::uint32_t y = 31; y <= 32; ++y)
      write_height_tile(dir.path(), {x, y, 4, 6}, [x](std::uint32_t i, std::uint32_t) { return std::int16_t((x * 64 + i) * 5); });
  Atlas atlas(dir.path());
  const Vec3d c = at_sample(4, 2048, 2048);
  // The pair spans two sample spacings along u: 2 samples * 5 m = 10 m.
  EXPECT_NEAR(atlas_slope(atlas, c), 10.0 / 4886.49579980971, 1e-7);
  TestDir flat_dir;
  for (std::uint32_t x = 31; x <= 32; ++x)
    for (std::uint32_t y = 31; y <= 32; ++y) write_height_tile(flat_dir.path(), {x, y, 4, 6}, [](auto, auto) { return std::int16_t(7); });
  EXPECT_EQ(atlas_slope(Atlas(flat_dir.path()), c), 0.0f);
  // Without any tiles the slope is 0, the same answer as for flat ground.
  EXPECT_EQ(atlas_slope(Atlas(dir.path() / "none"), c), 0.0f);
}

TEST(Atlas, TryFormsAnswerOnlyFromHeldTilesAndNeverWait) {
  TestDir dir;
  write_height_tile(dir.path(), {2, 3, 4, 6}, [](std::uint32_t i, std::uint32_t j) { return std::int16_t(i * 100 + j); });
  write_biome_tile(dir.path(), {2, 3, 4, 6}, 7, 45);
  Atlas atlas(dir.path());
  const Vec3d d = at_sample(4, 2 * 64 + 5, 3 * 64 + 9);
  std::vector<AtlasTileRequest> wanted;
  EXPECT_FALSE(try_sample_height(atlas, d, &wanted).ready);
  EXPECT_FALSE(try_sample_biome(atlas, d, &wanted).ready);
  EXPECT_FALSE(try_sample_height(atlas, d, &wanted).ready);  // asked once only
  // One height and one biome request: the repeated height query added nothing, because its tile
  // was already in the list.
  ASSERT_EQ(wanted.size(), 2u);
  for (const auto& w : wanted) atlas_load_tile(atlas, w);
  const auto h = try_sample_height(atlas, d);
  ASSERT_TRUE(h.ready);
  EXPECT_EQ(h.value, 509.0f);
  EXPECT_EQ(try_sample_biome(atlas, d).value, (BiomeSample{7, 0.45f}));
  // An absent tile, once looked for, is a ready answer: no data.
  const Vec3d none = at_sample(1, 10, 10);
  atlas_load_tile(atlas, {AtlasLayer::Height, atlas_sample_index(none).key});
  const auto absent = try_sample_height(atlas, none);
  EXPECT_TRUE(absent.ready);
  EXPECT_FALSE(absent.value.has_value());
  // A map locked by a loading thread is not waited for.
  Atlas busy(dir.path());
  // The attempt runs on a second thread because this one owns the mutex. The lock is still held at
  // join, so a call that waited for it would hang the test.
  std::unique_lock hold(busy.heights.mutex);
  std::thread t([&] { EXPECT_FALSE(try_sample_height(busy, d).ready); });
  t.join();
}

TEST(Atlas, TrySlopeNeedsAllFourSamples) {
  TestDir dir;
  for (std::uint32_t x = 31; x <= 32; ++x)
    for (std::uint32_t y = 31; y <= 32; ++y)
      write_height_tile(dir.path(), {x, y, 4, 6}, [x](std::uint32_t i, std::uint32_t) { return std::int16_t((x * 64 + i) * 5); });
  Atlas atlas(dir.path());
  const Vec3d c = at_sample(4, 2048, 2048);
  std::vector<AtlasTileRequest> wanted;
  EXPECT_FALSE(try_atlas_slope(atlas, c, &wanted).ready);
  AtlasTry<float> slope;
  // A failed try may list just part of the tiles it needs, so load and retry alternate. Four
  // rounds are enough, one for each sample even if every try reports a single tile.
  for (int round = 0; round < 4 && !slope.ready; ++round) {
    for (const auto& w : wanted) atlas_load_tile(atlas, w);
    // Emptied so that the next round loads only what is still missing.
    wanted.clear();
    slope = try_atlas_slope(atlas, c, &wanted);
  }
  ASSERT_TRUE(slope.ready);
  EXPECT_EQ(slope.value, atlas_slope(atlas, c));
}

TEST(Atlas, FlushesMapBeyond8192Entries) {
  TestDir dir;
  Atlas atlas(dir.path());
  // The keys differ in x or y, and no files exist: absent tiles take up entries just like loaded
  // ones.
  for (std::uint32_t k = 0; k < 8192; ++k) atlas_height_tile(atlas, {k % 64, k / 64, 0, 6});
  EXPECT_EQ(atlas.heights.tiles.size(), 8192u);
  atlas_height_tile(atlas, {0, 0, 1, 6});
  // The size is tested before inserting, so the map may reach 8193. The next new key finds it
  // above 8192, empties it and is then stored alone.
  EXPECT_EQ(atlas.heights.tiles.size(), 8193u);
  atlas_height_tile(atlas, {1, 0, 1, 6});
  EXPECT_EQ(atlas.heights.tiles.size(), 1u);
  EXPECT_TRUE(atlas.biomes.tiles.empty());
}

TEST(Atlas, HeldTileOutlivesFlush) {
  TestDir dir;
  write_height_tile(dir.path(), {0, 0, 0, 6}, [](auto, auto) { return std::int16_t(42); });
  Atlas atlas(dir.path());
  auto held = atlas_height_tile(atlas, {0, 0, 0, 6});
  std::thread t([&] {
    // Rows start at 1, so the held key is not asked for again, and 8200 new entries are enough to
    // force a flush. The pointer in held must keep the tile alive by itself.
    for (std::uint32_t k = 0; k < 8200; ++k) atlas_height_tile(atlas, {k % 64, k / 64 + 1, 0, 6});
  });
  t.join();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->samples[100], 42);
}

// A thread reads a tile it already used from its own memo, without the lock;
// once the map is emptied, the memo is stale and the file is read again.
TEST(Atlas, ThreadMemoFollowsTheMapBeingEmptied) {
  TestDir dir;
  Atlas atlas(dir.path());
  const Vec3d d = at_sample(3, 70, 70);
  EXPECT_FALSE(sample_height(atlas, d).has_value());
  write_height_tile(dir.path(), atlas_sample_index(d).key, [](auto, auto) { return std::int16_t(9); });
  EXPECT_FALSE(sample_height(atlas, d).has_value());  // remembered as absent
  std::thread([&] {
    // The face 3 entry plus 8192 new ones make 8193; the load after that empties the map. Going
    // through another thread leaves this thread's memo untouched, so only the emptying can make it
    // stale.
    for (std::uint32_t k = 0; k < 8194; ++k) atlas_height_tile(atlas, {k % 64, k / 64, 0, 6});
  }).join();
  EXPECT_EQ(sample_height(atlas, d), 9.0f);
}

// A file that is there but holds no tile is missing terrain, and says so once
// per file, with its path and the reason; a file that is not there is normal.
TEST(Atlas, BrokenTileIsLoggedOncePerFile) {
  TestDir dir;
  HeightTile short_tile;
  short_tile.samples.assign(100, 1);
  // Two MiB of zeros shrink to a tiny frame, so the limit has to act on the unpacked size.
  std::vector<std::uint8_t> bomb(2u << 20, 0);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  };
  const auto good = *encode_height_tile(HeightTile{0, 0, std::vector<std::int16_t>(kTileSamples, 3)}, 1);
  const Case cases[] = {
      {"truncated", {good.begin(), good.begin() + good.size() / 2}, "zstd"},
      {"random bytes", {0x12, 0x34, 0x56, 0x78, 0x9a}, "zstd"},
      {"decompression bomb", *zstd_compress(bomb, 19), "oltre il limite"},
      {"other sample count", *encode_height_tile(short_tile, 1), "100 campioni invece di 4225"},
  };
  std::uint32_t x = 0;
  for (const Case& c : cases) {
    // Each case takes its own x and so its own path; with a shared path the once-per-file rule
    // would silence the later cases.
    const TileKey key{x++, 5, 2, 6};
    const auto path = atlas_tile_path(dir.path(), AtlasLayer::Height, key);
    ASSERT_TRUE(write_file_atomic(path, c.bytes).ok());
    const Vec3d d = at_sample(2, key.x * 64 + 3, key.y * 64 + 3);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sample_height(Atlas(dir.path()), d).has_value()) << c.what;
    // A second Atlas on the same directory stays quiet, so the record of logged files outlives a
    // single Atlas.
    EXPECT_FALSE(sample_height(Atlas(dir.path()), d).has_value()) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "atlante: tessera danneggiata " + path.string() + ": ";
    EXPECT_NE(err.find(line), std::string::npos) << c.what << ": " << err;
    // Equal first and last positions mean the line occurs exactly once.
    EXPECT_EQ(err.find(line), err.rfind(line)) << c.what << ": logged twice";
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.what << ": " << err;
  }
  testing::internal::CaptureStderr();
  EXPECT_FALSE(sample_height(Atlas(dir.path()), at_sample(2, 40 * 64, 40 * 64)).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Atlas, DirectoryFromEnvironment) {
  EnvGuard env;
  env.unset("QUARN_ATLAS_DIR");
  EXPECT_EQ(atlas_dir_from_env(), fs::path("assets/atlas"));
  env.set("QUARN_ATLAS_DIR", "");
  EXPECT_EQ(atlas_tile_path(atlas_dir_from_env(), AtlasLayer::Height, {17, 40, 2, 6}), fs::path("height/2/6/17_40.hgt"));
  // The byte 0xFF cannot occur in UTF-8; such a value gives the default directory, as if the
  // variable were unset.
  env.set("QUARN_ATLAS_DIR", "bad\xff");
  EXPECT_EQ(atlas_dir_from_env(), fs::path("assets/atlas"));
}

}  // namespace
}  // namespace quarn::core
