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
  std::map<std::string, Result<std::vector<std::uint8_t>>, std::less<>> entries;
  std::filesystem::path file;
  mutable std::atomic<int> reads{0};

  std::optional<Result<std::vector<std::uint8_t>>> read(std::string_view key) const override {
    auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    ++reads;
    return it->second;
  }
  std::filesystem::path path() const override { return file; }
};

// Installs a bundle for one test.
struct Installed {
  explicit Installed(std::shared_ptr<const AssetBundle> b) { install_asset_bundle(std::move(b)); }
  ~Installed() { install_asset_bundle(nullptr); }
};

TEST(AssetSource, LookupKeyDropsDotComponents) {
  EXPECT_EQ(asset_lookup_key("./assets/./atlas/height/2/6/1_1.hgt"), "assets/atlas/height/2/6/1_1.hgt");
  EXPECT_EQ(asset_lookup_key("assets/composites/house.json"), "assets/composites/house.json");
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
  EXPECT_FALSE(read_asset_bytes("assets/broken.txt").ok());  // no fallback to the disk
  EXPECT_FALSE(read_asset_bytes(dir.path() / "missing").ok());
}

TEST(AssetSource, ConcurrentSamplersDecodeATileOnce) {
  HeightTile t;
  t.samples.assign(kTileSamples, 77);
  auto bundle = std::make_shared<FakeBundle>();
  const Vec3d d{0.1, 0.2, 1.0};
  const AtlasSampleIndex s = atlas_sample_index(d);
  bundle->entries.emplace(asset_lookup_key(atlas_tile_path("atlas", AtlasLayer::Height, s.key)), *encode_height_tile(t, 1));
  Installed installed(bundle);
  Atlas atlas("atlas");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int k = 0; k < 16; ++k)
    threads.emplace_back([&] { good += sample_height(atlas, d) == 77.0f; });
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, 16);
  EXPECT_EQ(bundle->reads, 1);
}

TEST(AssetSource, FingerprintFollowsTheBundleFile) {
  TestDir dir;
  EnvGuard env;
  env.unset("QUARN_CACHE_DEBUG");
  auto bundle = std::make_shared<FakeBundle>();
  bundle->file = dir.path() / "assets.bundle";
  Installed installed(bundle);
  EXPECT_EQ(atlas_cache_fingerprint(dir.path()), 0u);  // bundle file missing
  std::ofstream(bundle->file) << "v1";
  const std::uint64_t v1 = atlas_cache_fingerprint(dir.path());
  EXPECT_NE(v1, 0u);
  std::ofstream(bundle->file) << "version 2";
  EXPECT_NE(atlas_cache_fingerprint(dir.path()), v1);
}

}  // namespace
}  // namespace quarn::core
