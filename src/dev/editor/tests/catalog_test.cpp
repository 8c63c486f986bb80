/*
 * Checks the names and listings behind the editor's model and texture choices. The display-name
 * test needs no files; the others get a fresh AssetTree, fill it with touch() and compare what
 * scan_catalog or scan_textures returns for it.
 */
#include "dev/editor/catalog.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "test_dir.hpp"

namespace quarn::plugins::editor {
namespace {
namespace fs = std::filesystem;

TEST(EditorCatalog, DisplayNames) {
  // SM_ is stripped before the other prefixes and not looked for again: Prop_SM_Barrel keeps its
  // inner SM_, while SM_Env_Rock loses both.
  const std::pair<const char*, const char*> cases[] = {
      {"SM_Chest", "Chest"},         {"Prop_SM_Barrel", "SM_Barrel"}, {"SM_SM_Rock", "Rock"},
      {"Env_SM_Rock", "SM_Rock"},    {"SM_Env_Rock", "Rock"},         {"Bld_Item_Prop_X", "X"},
      {"Plain", "Plain"},
  };
  for (auto [stem, want] : cases) EXPECT_EQ(display_name(stem), want) << stem;
}

struct AssetTree : ::testing::Test {
  core::TestDir dir;  // each test its own folder: tests run in parallel
  // Initialised from dir, so it has to be declared after it.
  fs::path root = dir.path();
  void SetUp() override {
    fs::create_directories(root / "models/props");
    // A folder named like a model: it must become a group of its own, not an entry.
    fs::create_directories(root / "models/Y.glb");
    fs::create_directories(root / "textures/sub");
  }
  void touch(const fs::path& rel) { std::ofstream(root / rel) << "x"; }
};

TEST_F(AssetTree, ScansModelsByFolder) {
  // Three of the six files are listed: the extension match is case-sensitive, and ".glb" alone is
  // a stem without an extension.
  for (const char* f : {"models/SM_Chest.glb", "models/props/Prop_SM_Barrel.glb", "models/X.GLB", "models/X.gltf",
                        "models/.glb", "models/Y.glb/SM_Inner.glb"})
    touch(f);
  const auto groups = scan_catalog(root);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], (CatalogGroup{".", {{"Chest", "models/SM_Chest.glb"}}}));
  EXPECT_EQ(groups[1], (CatalogGroup{"Y.glb", {{"Inner", "models/Y.glb/SM_Inner.glb"}}}));
  EXPECT_EQ(groups[2], (CatalogGroup{"props", {{"SM_Barrel", "models/props/Prop_SM_Barrel.glb"}}}));
}

TEST_F(AssetTree, LinkLoopsAndForeignNamesEndTheScan) {
  touch("models/props/A.glb");
  fs::create_directory_symlink(root / "models", root / "models/props/up");
  touch(std::string("models/bad\xff.glb"));
  const auto groups = scan_catalog(root);
  std::size_t entries = 0;
  for (const auto& g : groups) entries += g.entries.size();
  EXPECT_EQ(entries, 1u);  // A.glb once; the folder is not walked again, the bad name is skipped
}

TEST_F(AssetTree, TexturesLeaveOutMapsAndOtherFiles) {
  for (const char* f : {"textures/Rock.png", "textures/Rock_Normal.png", "textures/Lamp_Emmissive.png",
                        "textures/rock.PNG", "textures/sub/Deep.png", "textures/Atlas.png"})
    touch(f);
  // Sub-folders are not entered, and the result is sorted: Rock is created first but comes second.
  EXPECT_EQ(scan_textures(root), (std::vector<std::string>{"Atlas", "Rock"}));
  EXPECT_TRUE(scan_textures(root / "missing").empty());
  EXPECT_TRUE(scan_catalog(root / "missing").empty());
}

}  // namespace
}  // namespace quarn::plugins::editor
