/*
 * Runs build_release on small build folders and checks the result from the client's side: the
 * recipe is read back with parse_recipe and each file is put together again from the stored
 * chunks. A second release into the same store then shows that known chunks are not written twice,
 * and the last test that a refused build publishes no recipe.
 */
#include "quarn/update/release.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "recipe_fixture.hpp"
#include "test_dir.hpp"

namespace quarn::update {
namespace {
namespace fs = std::filesystem;

using testing::read_text;
using testing::write_text;

TEST(Release, BuildFolderBecomesRecipeAndChunks) {
  core::TestDir build;
  core::TestDir store;
  write_text(build.path() / "quarn", "binary");
  ::chmod((build.path() / "quarn").c_str(), 0755);
  write_text(build.path() / "assets/a.txt", std::string(600'000, 'a'));
  write_text(build.path() / "empty", "");
  auto r = build_release(build.path(), store.path(), {"1.0.0", "linux-x86_64", "https://cdn.example/chunks"});
  ASSERT_TRUE(r.ok()) << r.error().what();
  EXPECT_EQ(r->recipe_file, store.path() / "recipes/1.0.0.json");
  const auto recipe = parse_recipe(read_text(r->recipe_file));
  ASSERT_TRUE(recipe.ok()) << recipe.error().what();
  EXPECT_EQ(*recipe, r->recipe);
  ASSERT_EQ(recipe->files.size(), 3u);
  // Files are listed in path order, whatever order the folder was walked in; the indexes below
  // rely on it.
  EXPECT_EQ(recipe->files[0].path, "assets/a.txt");
  EXPECT_EQ(recipe->files[1].path, "empty");
  EXPECT_TRUE(recipe->files[1].chunks.empty());
  EXPECT_TRUE(recipe->files[2].executable);
  EXPECT_FALSE(recipe->files[0].executable);
  for (const FileRecipe& f : recipe->files) {
    std::string whole;
    for (const Chunk& c : f.chunks) {
      // A chunk is stored under its full hash, in a folder named after the hash's first two
      // digits.
      const std::string piece = read_text(store.path() / "chunks" / c.hash.substr(0, 2) / c.hash);
      EXPECT_EQ(blake3_hex(testing::bytes_of(piece)), c.hash);
      whole += piece;
    }
    EXPECT_EQ(whole, read_text(build.path() / f.path)) << f.path;
  }

  // The next release stores only what changed.
  write_text(build.path() / "quarn", "binary 2");
  auto next = build_release(build.path(), store.path(), {"1.1.0", "linux-x86_64", "https://cdn.example/chunks"});
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->chunks_written, 1u);
  // The old one-chunk "quarn" is the only earlier chunk this release does not use.
  EXPECT_EQ(next->chunks_present, r->chunks_written - 1);
}

TEST(Release, RefusesWhatTheClientWouldRefuse) {
  core::TestDir build;
  core::TestDir store;
  write_text(build.path() / "a", "a");
  EXPECT_FALSE(build_release(build.path(), store.path(), {"1.0", "p", "https://c"}).ok());
  EXPECT_FALSE(build_release(build.path(), store.path(), {"1.0.0", "p", "http://c"}).ok());
  EXPECT_FALSE(build_release(build.path() / "missing", store.path(), {"1.0.0", "p", "https://c"}).ok());
  write_text(build.path() / "x.quarn-old", "side file");
  EXPECT_FALSE(build_release(build.path(), store.path(), {"1.0.0", "p", "https://c"}).ok());
  // The side file has to go first, or it would still be the cause of the next refusal.
  fs::remove(build.path() / "x.quarn-old");
  fs::create_symlink(build.path() / "a", build.path() / "link");
  EXPECT_FALSE(build_release(build.path(), store.path(), {"1.0.0", "p", "https://c"}).ok());
  // Checked after all the refusals, so none of them may have left a recipe folder behind.
  EXPECT_FALSE(fs::exists(store.path() / "recipes"));
}

}  // namespace
}  // namespace quarn::update
