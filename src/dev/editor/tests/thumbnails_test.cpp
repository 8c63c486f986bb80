/*
 * Covers the catalogue thumbnails apart from the rendering itself. It checks how model paths
 * become distinct picture names, when a picture on disk must be rendered again, how the GUI's
 * texture table follows the generator's thumbs, and where the camera stands to frame a model.
 */
#include "dev/editor/thumbnails.hpp"

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "dev/editor/catalog_panels.hpp"
#include "dev/editor/editor_state.hpp"
#include "test_dir.hpp"
#include "quarn/engine/image.hpp"

namespace quarn::plugins::editor {
namespace {
namespace fs = std::filesystem;

TEST(EditorThumbs, FileNames) {
  // Both kinds of slash become underscores, and every trailing ".glb" is removed before ".png" is
  // added.
  EXPECT_EQ(thumb_file_name("a/b/c.glb"), "a_b_c.png");
  EXPECT_EQ(thumb_file_name("x.glb.glb"), "x.png");
  EXPECT_EQ(thumb_file_name("dir\\sub/x.glb"), "dir_sub_x.png");
  EXPECT_EQ(thumb_file_name("plain"), "plain.png");
}

TEST(EditorThumbs, CollidingNamesGetAHashEachAndUniqueOnesStay) {
  // Holds two clashes: the first two paths both flatten to "a_b_c.png", and the next two both to
  // "x.png".
  const std::vector<CatalogEntry> queue{{"c", "a/b_c.glb"}, {"c", "a_b/c.glb"}, {"x", "x.glb"},
                                        {"x", "x.glb.glb"}, {"solo", "models/solo.glb"}};
  const auto names = thumb_file_names(queue);
  EXPECT_EQ(names.at("models/solo.glb"), "models_solo.png");
  // A set merges equal names, so having as many as the queue proves that none is shared.
  std::set<std::string> distinct;
  for (const auto& [path, name] : names) distinct.insert(name);
  EXPECT_EQ(distinct.size(), queue.size());
  EXPECT_TRUE(names.at("a/b_c.glb").starts_with("a_b_c-"));
  // Compares lengths only: a dash and eight characters are added, whatever the hash is.
  EXPECT_EQ(names.at("a/b_c.glb").size(), std::string("a_b_c-12345678.png").size());
}

TEST(EditorThumbs, StalePicturesAreRenderedAgain) {
  core::TestDir temp;
  const fs::path& dir = temp.path();
  const fs::path model = dir / "m.glb", png = dir / "m.png";
  std::ofstream(model) << "glb";
  EXPECT_TRUE(thumb_is_stale(png, model));  // missing
  // Four bytes a pixel; the picture has to be a real PNG, since a damaged one counts as stale too.
  const std::vector<std::uint8_t> pixels(kThumbSize * kThumbSize * 4, 200);
  const auto bytes = engine::encode_png(kThumbSize, kThumbSize, pixels);
  std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // File times are set ten seconds apart instead of relying on the order of writing, which a
  // coarse clock could show as equal.
  fs::last_write_time(model, fs::last_write_time(png) - std::chrono::seconds(10));
  EXPECT_FALSE(thumb_is_stale(png, model));
  fs::last_write_time(model, fs::last_write_time(png) + std::chrono::seconds(10));
  EXPECT_TRUE(thumb_is_stale(png, model));  // the model changed after its picture
  // The model is made older again, so its age can't be the reason. Cutting the file only makes the
  // picture newer, which leaves the damage as the sole cause.
  fs::last_write_time(model, fs::last_write_time(png) - std::chrono::seconds(10));
  fs::resize_file(png, bytes.size() / 2);
  EXPECT_TRUE(thumb_is_stale(png, model));  // truncated
}

TEST(EditorThumbs, ReplacedAndDroppedPicturesLeaveTheGui) {
  engine::Assets<engine::Image> images(std::make_shared<std::atomic<engine::AssetIndex>>(1));
  engine::ui::ImGuiTextures textures;
  ThumbGen gen;
  const auto live = images.add(engine::Image::solid({1, 2, 3, 255}));
  const auto cached = images.add(engine::Image::solid({4, 5, 6, 255}));
  gen.thumbs["models/a.glb"] = live;
  register_thumbs(gen, textures);
  // Kept from before the swap, because the entry for this path is about to be overwritten.
  void* live_id = gen.registered.at("models/a.glb").second;
  EXPECT_NE(textures.image(live_id), nullptr);
  gen.thumbs["models/a.glb"] = cached;  // the picture on disk replaces the live render
  register_thumbs(gen, textures);
  EXPECT_EQ(textures.image(live_id), nullptr) << "the replaced image is no longer held";
  ASSERT_NE(textures.image(gen.registered.at("models/a.glb").second), nullptr);
  gen.thumbs.clear();  // a model given up on
  // Registering also removes: an entry whose path has left gen.thumbs is dropped.
  register_thumbs(gen, textures);
  EXPECT_TRUE(gen.registered.empty());
}

TEST(EditorThumbs, FramingOfAUnitCube) {
  // The cube is centred at x = 1000, so a camera placed relative to the world origin would fail.
  ThumbBounds b;
  b.add(glm::dmat3(1.0), glm::dvec3(1000, 0, 0), glm::dvec3(0.0), glm::dvec3(0.5));
  ASSERT_TRUE(b.any);
  const ThumbFraming f = frame_bounds(b.min, b.max);
  EXPECT_NEAR(f.radius, 1.5, 1e-9);
  // (20, 17, 20) has length 33, so dividing by it gives a unit direction. The distance 3.9 is 2.6
  // times the radius of 1.5.
  const glm::dvec3 want = glm::dvec3(1000, 0, 0) + 3.9 * glm::dvec3(20, 17, 20) / 33.0;
  EXPECT_NEAR(glm::length(f.camera - want), 0.0, 1e-9);
  // A parent scale of two doubles the sphere; a tiny mesh keeps R at 0.05.
  ThumbBounds scaled;
  scaled.add(glm::dmat3(2.0), glm::dvec3(0), glm::dvec3(0), glm::dvec3(0.5));
  EXPECT_NEAR(frame_bounds(scaled.min, scaled.max).radius, 3.0, 1e-9);
  // Bounds without size would put the camera on the model itself if the radius had no lower limit.
  EXPECT_DOUBLE_EQ(frame_bounds(glm::dvec3(0), glm::dvec3(0)).radius, 0.05);
}

}  // namespace
}  // namespace quarn::plugins::editor
