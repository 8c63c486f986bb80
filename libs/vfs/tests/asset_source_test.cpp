/*
 * Checks how detection chooses between a bundle and a loose assets folder, and what asset reads
 * return once the choice is installed. Each test lays out files in a temporary folder, passes
 * detection its keys and two folders, then compares the label, the working directory or the bytes
 * read. Detection moves the process's working directory and installation changes a global source,
 * so the fixture puts both back after each test. The labels are compared as text, so rewording a
 * fallback reason means changing it here too.
 */
#include "quarn/vfs/asset_source.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "env_guard.hpp"
#include "quarn/vfs/bundle_pack.hpp"
#include "raw_bundle.hpp"
#include "test_dir.hpp"

namespace quarn::vfs {
namespace {
namespace fs = std::filesystem;

// Each test may move the working directory and install a source: both come back.
class AssetSourceTest : public ::testing::Test {
 protected:
  AssetSourceTest() : cwd_(fs::current_path()) {
    // Cleared first so that settings in the shell running the tests cannot steer detection.
    env_.unset("QUARN_BUNDLE");
    env_.unset("QUARN_NO_BUNDLE");
  }
  ~AssetSourceTest() override {
    // The destructor body runs before the members are destroyed, so the process has left the
    // temporary folder while dir_ still exists.
    fs::current_path(cwd_);
    core::install_asset_source({});
  }

  static void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the test goes on.
    std::ofstream(p, std::ios::binary) << text;
  }
  // A bundle at `path` holding assets/<name> -> text for each pair.
  static void pack(const fs::path& path, std::vector<std::pair<std::string, std::string>> files,
                   std::optional<BundleKey> key = std::nullopt) {
    testing::RawBundle b;
    b.key = key;
    for (auto& [name, text] : files) testing::add_file(b, "assets/" + name, testing::bytes_of(text));
    fs::create_directories(path.parent_path());
    testing::write_raw_bundle(path, b);
  }
  static std::string label(const core::AssetSource& s) { return core::asset_source_label(s); }

  core::TestDir dir_;
  core::EnvGuard env_;
  fs::path cwd_;
};

TEST_F(AssetSourceTest, FolderBesideTheExecutableBecomesTheWorkingDirectory) {
  const fs::path game = dir_.path() / "game";
  const fs::path elsewhere = dir_.path() / "elsewhere";
  write(game / "assets" / "a.txt", "from the game folder");
  fs::create_directories(elsewhere);
  // Starting in a folder without assets means the working directory can equal game only if
  // detection moved it.
  fs::current_path(elsewhere);
  const auto source = detect_asset_source({}, {game, elsewhere});
  EXPECT_EQ(label(source), "filesystem");
  EXPECT_EQ(fs::current_path(), game);
  core::install_asset_source(source);
  EXPECT_EQ(*core::read_asset_bytes("assets/a.txt"), testing::bytes_of("from the game folder"));
}

// Neither folder passed in holds the bundle: it sits in Resources, the sibling of MacOS, and
// detection has to find it from there.
TEST_F(AssetSourceTest, ResourcesFolderOfAnApplicationPackage) {
  const fs::path contents = dir_.path() / "Quarn.app" / "Contents";
  fs::create_directories(contents / "MacOS");
  pack(contents / "Resources" / "assets.bundle", {{"a.txt", "packed"}});
  const auto source = detect_asset_source({}, {contents / "MacOS", dir_.path()});
  EXPECT_EQ(fs::current_path(), contents / "Resources");
  ASSERT_TRUE(source.bundle) << label(source);
  EXPECT_EQ(label(source), "bundle " + (contents / "Resources" / "assets.bundle").string() + " (1 file)");
}

TEST_F(AssetSourceTest, EnvironmentSteersTheChoice) {
  const fs::path game = dir_.path() / "game";
  pack(game / "assets.bundle", {{"a.txt", "packed"}});
  // Only the presence of the variable counts: "0" and the empty string turn the bundle off just as
  // "1" does.
  for (const char* value : {"0", "", "1"}) {
    env_.set("QUARN_NO_BUNDLE", value);
    EXPECT_EQ(label(detect_asset_source({}, {game, game})), "filesystem (QUARN_NO_BUNDLE)") << value;
  }
  env_.unset("QUARN_NO_BUNDLE");
  // A path that does not exist is not replaced by the bundle lying in the game folder; the choice
  // goes straight to the file system.
  env_.set("QUARN_BUNDLE", (dir_.path() / "missing.bundle").string());
  EXPECT_EQ(label(detect_asset_source({}, {game, game})), "filesystem");
  env_.set("QUARN_BUNDLE", (game / "assets.bundle").string());
  EXPECT_TRUE(detect_asset_source({}, {game, game}).bundle);
}

TEST_F(AssetSourceTest, WrongKeyFallsBackToTheFolderAndSaysWhy) {
  const fs::path game = dir_.path() / "game";
  BundleKey key{};
  key[0] = 1;
  pack(game / "assets.bundle", {{"a.txt", "packed"}}, key);
  write(game / "assets" / "a.txt", "loose");
  BundleKey wrong{};
  const auto source = detect_asset_source({std::nullopt, wrong}, {game, game});
  EXPECT_FALSE(source.bundle);
  // Deciphering with the wrong key yields noise, which may fail in decompression or only later in
  // index parsing, so either text is accepted.
  EXPECT_TRUE(label(source).starts_with("filesystem (indice illeggibile (chiave sbagliata?): ") ||
              label(source).starts_with("filesystem (indice malformato (chiave sbagliata?): "))
      << label(source);
  core::install_asset_source(source);
  EXPECT_EQ(*core::read_asset_bytes("assets/a.txt"), testing::bytes_of("loose"));
  // The same bundle opens with the right key in the same position, which shows that the key alone
  // caused the refusal above.
  EXPECT_TRUE(detect_asset_source({std::nullopt, key}, {game, game}).bundle);
}

// A header announcing a 64 GiB index, in a sparse file that really is that long:
// refused before any memory is taken for it, and the folder is used instead.
TEST_F(AssetSourceTest, AHugeIndexFallsBackToTheFolderAndSaysWhy) {
  const fs::path game = dir_.path() / "game";
  const fs::path bundle = game / "assets.bundle";
  constexpr std::uint64_t kHuge = 64ull << 30;
  testing::RawBundle b;
  testing::add_file(b, "assets/a.txt", testing::bytes_of("packed"));
  // Overrides only the length the header announces; the index actually written stays small.
  b.index_len = kHuge;
  fs::create_directories(game);
  testing::write_raw_bundle(bundle, b);
  // The file is stretched to header, payload and 64 << 30 = 68719476736 bytes, so the announced
  // index lies inside it. That way the size limit has to refuse it, not the end of the file.
  fs::resize_file(bundle, kBundleHeaderSize + b.payload.size() + kHuge);
  write(game / "assets" / "a.txt", "loose");
  const auto source = detect_asset_source({}, {game, game});
  EXPECT_FALSE(source.bundle);
  EXPECT_EQ(label(source), fmt::format("filesystem (indice di {} byte, oltre il limite di {})", kHuge,
                                       kMaxBundleIndexStored));
}

TEST_F(AssetSourceTest, BundleFirstThenTheFolder) {
  const fs::path game = dir_.path() / "game";
  pack(game / "assets.bundle", {{"ui/a.png", "packed a"}, {"ui/.hidden", "x"}});
  write(game / "assets" / "ui" / "a.png", "loose a");
  write(game / "assets" / "ui" / "b.png", "loose b");
  core::install_asset_source(detect_asset_source({}, {game, game}));
  // Both places hold a.png and the packed copy wins; b.png exists only in the folder and is still
  // found, here through a path starting with "./".
  EXPECT_EQ(*core::read_asset_bytes("assets/ui/a.png"), testing::bytes_of("packed a"));
  EXPECT_EQ(*core::read_asset_bytes("./assets/ui/b.png"), testing::bytes_of("loose b"));
  EXPECT_FALSE(core::read_asset_bytes("assets/ui/c.png").ok());
  // Listing does not merge the two places: the bundle knows this folder, so the loose b.png is
  // absent although it can be read. Names starting with a dot are listed.
  EXPECT_EQ(*core::asset_list_dir("assets/ui"), (std::vector<fs::path>{"assets/ui/.hidden", "assets/ui/a.png"}));
  EXPECT_TRUE(core::asset_is_dir("assets"));
}

}  // namespace
}  // namespace quarn::vfs
