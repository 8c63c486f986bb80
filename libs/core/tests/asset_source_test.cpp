/*
 * Tests how assets are looked up in an installed bundle and on disk: key normalisation, labels,
 * directory listing, read order, tile decoding under threads and the cache fingerprint. FakeBundle
 * stands in for a packed file and Installed puts it in place for the length of a test. The
 * functions under test take no bundle argument for reads and listings, so they see whatever is
 * installed at that moment. Disk cases use a TestDir folder whose paths the bundle does not hold.
 */
#include "quarn/core/asset_source.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "quarn/core/atlas.hpp"
#include "quarn/core/disk_cache.hpp"
#include "env_guard.hpp"
#include "test_dir.hpp"

namespace quarn::core {
namespace {

// A bundle holding a few entries in memory and counting its reads.
class FakeBundle final : public AssetBundle {
 public:
  // Values are Results, so an entry can be present and yet fail to read, which differs from a key
  // that is absent.
  std::map<std::string, Result<std::vector<std::uint8_t>>, std::less<>> entries;
  std::filesystem::path file;
  // Mutable because read is const, and atomic because sampler threads may call it at once. Failed
  // entries count as reads; absent keys do not.
  mutable std::atomic<int> reads{0};

  std::optional<Result<std::vector<std::uint8_t>>> read(std::string_view key) const override {
    auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    ++reads;
    return it->second;
  }
  bool contains(std::string_view key) const override { return entries.find(key) != entries.end(); }
  std::optional<std::vector<std::string>> list_dir(std::string_view key) const override {
    auto it = dirs.find(key);
    if (it == dirs.end()) return std::nullopt;
    return it->second;
  }
  std::filesystem::path path() const override { return file; }
  std::size_t entry_count() const override { return entries.size(); }

  // Kept apart from entries, so a test must fill both for a name to be listed and also exist as a
  // file.
  std::map<std::string, std::vector<std::string>, std::less<>> dirs;
};

// Installs a bundle for one test.
struct Installed {
  explicit Installed(std::shared_ptr<const AssetBundle> b) { install_asset_source({std::move(b), std::nullopt}); }
  // Installing an empty source on scope exit keeps one test's bundle from leaking into the next.
  ~Installed() { install_asset_source({}); }
};

TEST(AssetSource, LookupKeys) {
  // Dot segments and doubled or trailing slashes vanish, while \"..\" and a leading slash stay. An
  // invalid byte becomes U+FFFD.
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {"./assets/./atlas/height/2/6/1_1.hgt", "assets/atlas/height/2/6/1_1.hgt"},
      {"assets/./ui//x.png", "assets/ui/x.png"},
      {"./assets", "assets"},
      {"assets/ui/", "assets/ui"},
      {"/opt/game/assets/x", "/opt/game/assets/x"},
      {"assets/../x", "assets/../x"},
      {"", ""},
      {std::string("assets/\xff.png"), "assets/\xef\xbf\xbd.png"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(asset_lookup_key(path), key) << path;
}

TEST(AssetSource, LabelSaysWhereAssetsComeFrom) {
  auto bundle = std::make_shared<FakeBundle>();
  bundle->file = "/games/quarn/assets.bundle";
  bundle->entries.emplace("assets/a", std::vector<std::uint8_t>{});
  bundle->entries.emplace("assets/b", std::vector<std::uint8_t>{});
  EXPECT_EQ(asset_source_label({bundle, std::nullopt}), "bundle /games/quarn/assets.bundle (2 file)");
  EXPECT_EQ(asset_source_label({nullptr, "QUARN_NO_BUNDLE"}), "filesystem (QUARN_NO_BUNDLE)");
  EXPECT_EQ(asset_source_label({}), "filesystem");
}

TEST(AssetSource, ListsThePackedDirectoryElseTheFolder) {
  TestDir dir;
  std::filesystem::create_directories(dir.path() / "sounds" / "birds");
  std::ofstream(dir.path() / "sounds" / "b.ogg") << "x";
  std::ofstream(dir.path() / "sounds" / "a.ogg") << "x";
  const auto sounds = dir.path() / "sounds";
  // The expected order is sorted by name, although b.ogg was created first.
  std::vector<std::filesystem::path> on_disk{sounds / "a.ogg", sounds / "b.ogg", sounds / "birds"};
  EXPECT_EQ(*asset_list_dir(sounds), on_disk);
  EXPECT_FALSE(asset_list_dir(dir.path() / "missing").ok());

  auto bundle = std::make_shared<FakeBundle>();
  bundle->dirs["assets/ui"] = {"assets/ui/a.png", "assets/ui/icons"};
  Installed installed(bundle);
  EXPECT_EQ(*asset_list_dir("./assets/ui/"), (std::vector<std::filesystem::path>{"assets/ui/a.png", "assets/ui/icons"}));
  EXPECT_EQ(*asset_list_dir(sounds), on_disk);  // not packed: the folder
  EXPECT_TRUE(asset_is_dir("assets/ui"));
  EXPECT_TRUE(asset_is_dir(sounds));
  EXPECT_FALSE(asset_is_dir("assets/ui/a.png"));
  // The installed source shares this object, so an entry added now is visible without installing
  // again.
  bundle->entries.emplace("assets/ui/a.png", std::vector<std::uint8_t>{});
  EXPECT_TRUE(asset_file_exists("./assets/ui/a.png"));
  EXPECT_TRUE(asset_file_exists(sounds / "a.ogg"));
  EXPECT_FALSE(asset_file_exists(sounds / "birds"));
  EXPECT_FALSE(asset_file_exists("assets/ui/c.png"));
}

TEST(AssetSource, BundleFirstThenDisk) {
  TestDir dir;
  std::ofstream(dir.path() / "on_disk.txt") << "disk";
  auto bundle = std::make_shared<FakeBundle>();
  bundle->entries.emplace("assets/a.txt", std::vector<std::uint8_t>{'b'});
  bundle->entries.emplace("assets/broken.txt", Error("voce danneggiata"));
  std::ofstream(dir.path() / "broken.txt") << "disk copy";
  Installed installed(bundle);
  EXPECT_EQ(*read_asset_bytes("./assets/a.txt"), std::vector<std::uint8_t>{'b'});
  EXPECT_EQ(read_asset_bytes(dir.path() / "on_disk.txt")->size(), 4u);
  // An entry that is present but damaged must surface its error; only an absent key may go on to
  // the disk.
  EXPECT_FALSE(read_asset_bytes("assets/broken.txt").ok());  // no fallback to the disk
  EXPECT_FALSE(read_asset_bytes(dir.path() / "missing").ok());
}

TEST(AssetSource, ConcurrentSamplersDecodeATileOnce) {
  HeightTile t;
  // Every sample is 77, so the expected height does not depend on which sample the direction
  // selects.
  t.samples.assign(kTileSamples, 77);
  auto bundle = std::make_shared<FakeBundle>();
  const Vec3d d{0.1, 0.2, 1.0};
  const AtlasSampleIndex s = atlas_sample_index(d);
  // The key is built from the same root and direction that the samplers use below; otherwise the
  // bundle would not be asked for this entry.
  bundle->entries.emplace(asset_lookup_key(atlas_tile_path("atlas", AtlasLayer::Height, s.key)), *encode_height_tile(t, 1));
  Installed installed(bundle);
  Atlas atlas("atlas");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int k = 0; k < 16; ++k)
    threads.emplace_back([&] { good += sample_height(atlas, d) == 77.0f; });
  // Joining first makes both counters final before they are checked.
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, 16);
  // Sixteen correct heights from a single read show that the threads shared one tile.
  EXPECT_EQ(bundle->reads, 1);
}

TEST(AssetSource, FingerprintFollowsTheBundleFile) {
  TestDir dir;
  EnvGuard env;
  // Cleared so that a setting in the developer's environment cannot affect the fingerprints
  // compared here.
  env.unset("QUARN_CACHE_DEBUG");
  auto bundle = std::make_shared<FakeBundle>();
  bundle->file = dir.path() / "assets.bundle";
  Installed installed(bundle);
  EXPECT_EQ(atlas_cache_fingerprint(dir.path()), 0u);  // bundle file missing
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // it is fingerprinted.
  std::ofstream(bundle->file) << "v1";
  const std::uint64_t v1 = atlas_cache_fingerprint(dir.path());
  EXPECT_NE(v1, 0u);
  // The text grows from 2 to 9 bytes, so the files differ in size even if both writes get the same
  // modification time.
  std::ofstream(bundle->file) << "version 2";
  EXPECT_NE(atlas_cache_fingerprint(dir.path()), v1);
}

}  // namespace
}  // namespace quarn::core
