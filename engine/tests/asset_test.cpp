/*
 * Loads assets from memory, from disk and from a packed bundle, and checks handles, load states,
 * events and image decoding. The fixture registers its source before the asset plugin is added and
 * then its loaders. Loads complete over several frames, so a test asks for handles, updates until
 * a condition holds and only then looks at the result. Path and image tests call the functions
 * directly, mostly with input that must be refused. One test installs a global bundle and clears
 * it again at the end.
 */
#include "quarn/engine/asset.hpp"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "quarn/core/asset_source.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/image.hpp"
#include "test_app.hpp"
#include "test_dir.hpp"

namespace quarn::engine {
namespace {

std::vector<std::uint8_t> png_2x1() {
  // The second pixel is half transparent, so a decoder that dropped or premultiplied alpha would
  // be noticed.
  const std::uint8_t pixels[] = {255, 0, 0, 255, 0, 0, 255, 128};
  return encode_png(2, 1, pixels);
}

// Files in memory; a path can be held back to keep its load in flight.
class MemorySource final : public AssetSource {
 public:
  void put(std::string path, std::vector<std::uint8_t> bytes) {
    // Guards the map because a test may add files while loads read from other threads.
    std::lock_guard lock(m_);
    files_[std::move(path)] = std::move(bytes);
  }
  core::Result<std::vector<std::uint8_t>> read(std::string_view path) const override {
    std::lock_guard lock(m_);
    auto it = files_.find(std::string(path));
    if (it == files_.end()) return core::Error::format("non trovato: {}", path);
    // Hands out a copy, so the caller's bytes do not depend on the map once the lock is released.
    return it->second;
  }
  bool exists(std::string_view path) const override {
    std::lock_guard lock(m_);
    return files_.count(std::string(path)) != 0;
  }
  core::Result<std::vector<std::string>> read_directory(std::string_view) const override {
    return core::Error("non supportato");
  }
  bool is_directory(std::string_view) const override { return false; }
  std::string label() const override { return "memoria"; }

 private:
  mutable std::mutex m_;
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> files_;
};

struct Material {
  Handle<Image> texture;
};

class Loading : public ::testing::Test {
 protected:
  void SetUp() override {
    source->put("ui/icon.png", png_2x1());
    // These bytes can be read but carry no image signature, which separates a decoding failure
    // from a missing file.
    source->put("ui/broken.png", {1, 2, 3});
    register_asset_source(app, source);
    testing::make_headless(app);
    // The source is registered ahead of this line, so the asset plugin finds it when it builds.
    app.add_plugins(TaskPoolPlugin{2, 1}, AssetPlugin{}, ImagePlugin{});
    init_asset<Material>(app);
    server().register_loader<Material>({"mat"}, [](std::span<const std::uint8_t> bytes, LoadContext& ctx) {
      // The whole content of a .mat file is taken as the path of its texture. The dependency is
      // recorded through the context, while the returned Material keeps an empty handle.
      ctx.add_dependency<Image>(std::string(bytes.begin(), bytes.end()));
      return core::Result<Material>(Material{});
    });
  }
  AssetServer& server() { return app.world().resource_mut<AssetServer>(); }
  template <typename F>
  bool update_until(F done) {
    // Keeps the app updating until the condition holds; the result has to be checked, since the
    // condition may never come true.
    return testing::update_until(app, done);
  }
  std::shared_ptr<MemorySource> source = std::make_shared<MemorySource>();
  App app;
};

TEST_F(Loading, HandlesAreValidAtOnceAndLoadStatesFollowTheLoad) {
  Handle<Image> icon = server().load<Image>("ui/icon.png");
  Handle<Image> broken = server().load<Image>("ui/broken.png");
  Handle<Image> missing = server().load<Image>("ui/missing.png");
  Handle<Image> escape = server().load<Image>("../secret.png");
  ASSERT_TRUE(icon.valid());
  EXPECT_EQ(server().load<Image>("ui/icon.png"), icon);  // same path, same asset
  // No update has run since the load was requested, so the state is still Loading.
  EXPECT_EQ(server().load_state(icon), LoadState::Loading);
  // A path that leaves the source is refused before any read, so it has failed without waiting for
  // a frame.
  EXPECT_EQ(server().load_state(escape), LoadState::Failed);

  // Failed loads stop being pending too, so this ends although two of the files cannot be loaded.
  ASSERT_TRUE(update_until([&] { return server().pending_loads() == 0; }));
  EXPECT_EQ(server().load_state(icon), LoadState::Loaded);
  EXPECT_EQ(server().load_state(broken), LoadState::Failed);
  EXPECT_EQ(server().load_state(missing), LoadState::Failed);
  EXPECT_TRUE(server().load_error(missing.id().index).has_value());

  const Image* img = app.world().resource<Assets<Image>>().get(icon);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->width, 2u);
  // Pixel 1 of row 0 is the second one written by png_2x1, with its alpha of 128 intact.
  EXPECT_EQ(img->pixel(1, 0), (std::optional<std::array<std::uint8_t, 4>>{{0, 0, 255, 128}}));
}

TEST_F(Loading, RecursiveStateWaitsForDependencies) {
  source->put("a.mat", std::vector<std::uint8_t>{'u', 'i', '/', 'i', 'c', 'o', 'n', '.', 'p', 'n', 'g'});
  // Spells a path the source does not hold, so b's texture is bound to fail.
  source->put("b.mat", std::vector<std::uint8_t>{'n', 'o', '.', 'p', 'n', 'g'});
  Handle<Material> a = server().load<Material>("a.mat");
  Handle<Material> b = server().load<Material>("b.mat");
  EXPECT_EQ(server().recursive_dependency_load_state(a), LoadState::Loading);
  // Also waits for both materials to be stored, not just for the loads to leave the queue.
  ASSERT_TRUE(update_until([&] { return server().pending_loads() == 0 && app.world().resource<Assets<Material>>().size() == 2; }));
  // A material whose texture is missing is loaded itself; only the recursive state reports the
  // failure.
  EXPECT_EQ(server().load_state(b), LoadState::Loaded);
  EXPECT_EQ(server().recursive_dependency_load_state(a), LoadState::Loaded);
  EXPECT_EQ(server().recursive_dependency_load_state(b), LoadState::Failed);
}

TEST_F(Loading, AssetsMadeInCodeAnnounceChangesAndGoWithTheirLastHandle) {
  std::vector<AssetEvent<Image>> events;
  app.add_systems(Update, [&](MessageReader<AssetEvent<Image>> in) {
    for (const auto& e : in.read()) events.push_back(e);
  });
  // The reference is kept across the updates below, so nothing in between may replace the
  // resource.
  auto& images = app.world().resource_mut<Assets<Image>>();
  Handle<Image> h = images.add(Image::solid({1, 2, 3, 255}));
  // The id is kept separately because it does not hold the asset alive, as a second handle would.
  const AssetId<Image> id = h.id();
  // Updating twice after each step gives an event time to be sent in one frame and read in the
  // next.
  app.update();
  app.update();
  // Taking mutable access is what announces the change, and it must be reported once.
  images.get_mut(h)->data[0] = 9;
  app.update();
  app.update();
  // Clearing the only handle lets the asset go; the removal shows up during the updates that
  // follow.
  h = {};
  app.update();
  app.update();
  using K = AssetEvent<Image>::Kind;
  EXPECT_EQ(events, (std::vector<AssetEvent<Image>>{{K::Added, id}, {K::Modified, id}, {K::Removed, id}}));
  EXPECT_FALSE(app.world().resource<Assets<Image>>().contains(id));
}

struct Note {
  std::string text;
};

TEST(Assets, OneIdSourceWhenAssetsExistBeforeTheAssetPlugin) {
  App app;
  auto source = std::make_shared<MemorySource>();
  source->put("a.note", {'l', 'o', 'a', 'd', 'e', 'd'});
  register_asset_source(app, source);
  testing::make_headless(app);
  // The store has to hand out ids before there is a server, and the server must later draw from
  // the same ids.
  init_asset<Note>(app);  // before the server exists
  Handle<Note> made = app.world().resource_mut<Assets<Note>>().add(Note{"made in code"});
  app.add_plugins(TaskPoolPlugin{2, 1}, AssetPlugin{});
  auto& server = app.world().resource_mut<AssetServer>();
  server.register_loader<Note>({"note"}, [](std::span<const std::uint8_t> bytes, LoadContext&) {
    return core::Result<Note>(Note{std::string(bytes.begin(), bytes.end())});
  });
  Handle<Note> loaded = server.load<Note>("a.note");
  // With separate counters both could have got the same id, and the loaded note would have
  // overwritten the one made in code.
  EXPECT_NE(made.id(), loaded.id());
  // Waits for this one state, since the note made in code never goes through a load.
  ASSERT_TRUE(testing::update_until(app, [&] { return server.load_state(loaded) == LoadState::Loaded; }));
  const auto& notes = app.world().resource<Assets<Note>>();
  const Note* a = notes.get(made);
  const Note* b = notes.get(loaded);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->text, "made in code");
  EXPECT_EQ(b->text, "loaded");
  // The app lists its asset types with their counts.
  const auto& types = app.world().resource<AssetTypes>().types;
  // Looks for a part of the name because the full spelling of a type name can differ between
  // compilers.
  const auto note = std::find_if(types.begin(), types.end(), [](const auto& t) { return t.name.find("Note") != std::string_view::npos; });
  ASSERT_NE(note, types.end());
  // One note made in code and one loaded from the source.
  EXPECT_EQ(note->count(app.world()), 2u);
  // Registering the type again must keep the existing entry instead of adding another.
  init_asset<Note>(app);
  EXPECT_EQ(std::count_if(types.begin(), types.end(), [&](const auto& t) { return t.name == note->name; }), 1)
      << "listed once";
}

TEST(AssetPath, OnlyRelativePathsInsideTheSource) {
  for (std::string_view ok : {"a.png", "ui/skins/a.png", "models/x.glb"}) EXPECT_TRUE(validate_asset_path(ok)) << ok;
  // Each entry breaks one rule: empty, absolute, climbing at the start, climbing in the middle, an
  // empty segment, a dot segment, a backslash and a trailing slash. The third climbs out only
  // after entering a folder, so looking at the start alone would miss it.
  for (std::string_view bad : {"", "/etc/passwd", "../x", "ui/../../x", "ui//x", "./x", "ui\\x", "ui/"}) {
    EXPECT_FALSE(validate_asset_path(bad)) << bad;
  }
  core::TestDir dir;
  std::filesystem::create_directories(dir.path() / "ui");
  // Holds files the listing must leave out: a hidden one and two with a meta extension, one of
  // them in capitals.
  for (const char* name : {"a.txt", "ui/b.png", "ui/.hidden", "ui/a.png", "ui/a.png.meta", "ui/c.META"}) {
    ASSERT_TRUE(core::write_file_atomic(dir.path() / name, std::vector<std::uint8_t>{'h', 'i'}));
  }
  BundleAssetReader folder(dir.path().string());
  EXPECT_TRUE(folder.exists("a.txt"));
  EXPECT_FALSE(folder.exists("ui"));
  EXPECT_EQ(folder.read("a.txt").value(), (std::vector<std::uint8_t>{'h', 'i'}));
  EXPECT_FALSE(folder.read("../a.txt"));
  // The empty path stands for the root here, although validate_asset_path refuses it as an asset.
  EXPECT_TRUE(folder.is_directory(""));
  EXPECT_TRUE(folder.is_directory("ui"));
  EXPECT_FALSE(folder.is_directory("a.txt"));
  // The names come back sorted and relative to the root, so they can be passed straight to read.
  EXPECT_EQ(folder.read_directory("ui").value(), (std::vector<std::string>{"ui/a.png", "ui/b.png"}));
  EXPECT_EQ(folder.read_directory("").value(), (std::vector<std::string>{"a.txt", "ui"}));
  EXPECT_FALSE(folder.read_directory("missing"));
  EXPECT_FALSE(folder.read_directory(".."));
}

// A packed bundle as the core readers see it, holding files in memory.
class MemoryBundle final : public core::AssetBundle {
 public:
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> files;
  std::map<std::string, std::vector<std::string>, std::less<>> dirs;
  // The outer optional says whether the bundle has the key at all, and the inner result whether
  // reading worked. An empty optional lets the caller go on to the disk.
  std::optional<core::Result<std::vector<std::uint8_t>>> read(std::string_view key) const override {
    auto it = files.find(key);
    if (it == files.end()) return std::nullopt;
    return core::Result<std::vector<std::uint8_t>>(it->second);
  }
  bool contains(std::string_view key) const override { return files.find(key) != files.end(); }
  // Empty for an unknown folder, which differs from a folder that is known but has no entries.
  std::optional<std::vector<std::string>> list_dir(std::string_view key) const override {
    auto it = dirs.find(key);
    if (it == dirs.end()) return std::nullopt;
    return it->second;
  }
  std::filesystem::path path() const override { return "memory.bundle"; }
  std::size_t entry_count() const override { return files.size(); }
};

TEST(AssetPath, TheAppsDefaultSourceReadsTheInstalledBundleFirst) {
  core::TestDir dir;
  const std::string root = (dir.path() / "assets").string();
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "assets/ui/loose.png", png_2x1()));
  // The disk copy has the same path but undecodable bytes, so a successful load proves that the
  // bundle was used.
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "assets/ui/packed.png", std::vector<std::uint8_t>{1, 2, 3}));
  auto bundle = std::make_shared<MemoryBundle>();
  // Keys are built from the full path on disk with the same function the readers use; a plain
  // relative path would not be found.
  bundle->files[core::asset_lookup_key(dir.path() / "assets/ui/packed.png")] = png_2x1();
  // The prefix differs from the real folder on purpose of the check below: only the file name is
  // kept and joined to the requested folder, and the meta entry is dropped.
  bundle->dirs[core::asset_lookup_key(dir.path() / "assets/ui")] = {"whatever/ui/packed.png", "whatever/ui/x.meta"};
  // Sets state for the whole process, so it has to be in place before the app's default source is
  // created and cleared at the end.
  core::install_asset_source({bundle, std::nullopt});

  App app;
  testing::make_headless(app);
  app.add_plugins(TaskPoolPlugin{2, 1}, AssetPlugin{root}, ImagePlugin{});
  auto& server = app.world().resource_mut<AssetServer>();
  EXPECT_EQ(server.source().label(), "bundle memory.bundle (1 file)");
  // The bundle's list stands in for the folder on disk, so loose.png is not listed although it can
  // still be loaded.
  EXPECT_EQ(server.source().read_directory("ui").value(), std::vector<std::string>{"ui/packed.png"});
  EXPECT_TRUE(server.source().exists("ui/packed.png"));
  Handle<Image> packed = server.load<Image>("ui/packed.png");  // the disk copy would not decode
  Handle<Image> loose = server.load<Image>("ui/loose.png");
  EXPECT_TRUE(testing::update_until(app, [&] { return server.pending_loads() == 0; }));
  EXPECT_EQ(server.load_state(packed), LoadState::Loaded);
  EXPECT_EQ(server.load_state(loose), LoadState::Loaded);
  // Without this, later tests in the same process would still read from this bundle.
  core::install_asset_source({});
}

TEST(Image, LayoutsAreCheckedAgainstTheirBuffers) {
  // A 4x4 2D array of 2 layers with 3 mips: (16 + 4 + 1) pixels per layer.
  EXPECT_TRUE(Image::with_layout(ImageDimension::D2Array, TextureFormat::Rgba8UnormSrgb, 4, 4, 2, 3,
                                 std::vector<std::uint8_t>(21 * 4 * 2)));
  // 84 bytes cover all three mips of a single layer, while two layers need 168.
  EXPECT_FALSE(Image::with_layout(ImageDimension::D2Array, TextureFormat::Rgba8UnormSrgb, 4, 4, 2, 3,
                                  std::vector<std::uint8_t>(21 * 4)));
  // A 4x4x4 volume with 2 mips: 64 + 8 voxels of one byte.
  EXPECT_TRUE(Image::with_layout(ImageDimension::D3, TextureFormat::R8Unorm, 4, 4, 4, 2, std::vector<std::uint8_t>(72)));
  EXPECT_FALSE(Image::from_rgba8(0, 1, {}));
  // Four pixels of four bytes need 16, so 15 is one short.
  EXPECT_FALSE(Image::from_rgba8(2, 2, std::vector<std::uint8_t>(15)));
  // Only the first half of the eight-byte PNG signature.
  EXPECT_FALSE(decode_image(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
}

TEST(Image, DecodesOnlyPngAndJpegSignatures) {
  const std::uint8_t pixels[] = {10, 20, 30, 255};
  std::vector<std::uint8_t> jpeg;
  stbi_write_jpg_to_func(
      [](void* ctx, void* data, int size) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(ctx);
        // The encoder may call back several times with parts of the file, so the data is appended,
        // not assigned.
        out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
      },
      &jpeg, 1, 1, 4, pixels, 90);
  ASSERT_FALSE(jpeg.empty());
  // Checks only that decoding works, since JPEG is lossy and has no alpha to compare.
  EXPECT_TRUE(decode_image(jpeg));
  EXPECT_TRUE(decode_image(encode_png(1, 1, pixels)));

  using namespace std::string_view_literals;
  // The view literals carry their length, so the zero bytes inside the headers below are kept
  // instead of ending the string.
  const auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  // A PNM header that once made the decoder read past its input.
  const std::vector<std::uint8_t> refused[] = {
      bytes("P666\t666\t666_\xc1"sv),
      bytes("P6\n1 1\n255\n\x01\x02\x03"sv),
      bytes("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0"sv),
      bytes("GIF89a\x01\0\x01\0\0\0\0"sv),
      bytes("\x89PNG\r\n\x1a"sv),  // a signature cut short
      bytes("\xff\xd8"sv),
  };
  for (const auto& b : refused) {
    auto image = decode_image(b);
    // Prints the refused bytes, so a failure shows which header was accepted.
    EXPECT_FALSE(image) << std::string(b.begin(), b.end());
  }
}

TEST(Image, PngRoundTripKeepsEveryByteAndRefusesMismatchedBuffers) {
  const std::vector<std::uint8_t> rgba{255, 0, 0, 255, 0, 0, 255, 128};
  auto decoded = decode_image(encode_png(2, 1, rgba));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 2u);
  EXPECT_EQ(decoded->height, 1u);
  EXPECT_EQ(decoded->data, rgba);
  // Failure is reported as an empty vector: 2x2 needs 16 bytes and only 8 are given.
  EXPECT_TRUE(encode_png(2, 2, rgba).empty());
  EXPECT_TRUE(encode_png(0, 1, {}).empty());
}

TEST(DefaultPlugins, HeadlessSetRunsWithoutADisplay) {
  App app;
  app.add_plugins(DefaultPlugins::headless());
  app.update();
  EXPECT_TRUE(app.world().contains_resource<AssetServer>());
  // A primary window entity exists even without a display. The extra parentheses keep the macro
  // from splitting its arguments at the comma in the template list.
  EXPECT_EQ((app.world().query<Entity, With<PrimaryWindow>>().count()), 1u);
}

}  // namespace
}  // namespace quarn::engine
