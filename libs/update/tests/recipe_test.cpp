/*
 * Exercises a recipe from its JSON text to the decisions the updater takes from it. The parser
 * tests start from one_file, a valid text in which a test spoils one field, and check what
 * parse_recipe accepts or how it names the fault. The folder tests build recipes with file_of,
 * keep them with save_recipe inside a temporary install folder, and read them back with
 * load_local_recipe. That kept copy is also what obsolete_files compares with the next recipe, so
 * it must be saved before the question is asked.
 */
#include "quarn/update/recipe.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "recipe_fixture.hpp"
#include "test_dir.hpp"

namespace quarn::update {
namespace {

using testing::chunk_of;
using testing::file_of;
using testing::read_text;
using testing::write_text;

// Has the shape of a hash, 64 lower-case hex digits, but belongs to no content: parsing checks the
// form only.
const std::string kH(64, 'a');

// A recipe text with one file whose fields can be replaced.
std::string one_file(std::string_view path, std::string_view extra = "", std::string_view len = "3",
                     std::string_view chunks = "") {
  // The default chunk is 3 bytes long to agree with the default len, because the chunk lengths
  // must add up to the file's. A test that wants another valid length has to pass both.
  const std::string c = chunks.empty() ? fmt::format(R"([{{"hash":"{}","len":3}}])", kH) : std::string(chunks);
  // The path goes in unescaped, so a caller can hand over JSON escapes. The extra text lands after
  // the hash and must bring its own leading comma.
  return fmt::format(R"({{"recipeVersion":1,"version":"1.0.0","platform":"linux-x86_64","chunkBase":"https://c/",)"
                     R"("files":[{{"path":"{}","len":{},"hash":"{}"{},"chunks":{}}}]}})",
                     path, len, kH, extra, c);
}

TEST(Recipe, WritesCompactTextThatReadsBack) {
  Recipe r;
  r.version = "1.2.3";
  r.platform = "linux-x86_64";
  r.chunk_base = "https://cdn/c";
  // The three files cover an executable in two chunks (2 + 2 bytes, hence len 4 below), a file
  // with no chunks, and a path whose quotes need escaping.
  r.files = {file_of("bin/quarn", {"ab", "cd"}, true), file_of("assets.bundle", {}), file_of("a \"q\".txt", {"x"})};
  const std::string text = write_recipe(r);
  // The first whitespace in the text must be the space inside the quoted path, which comes last;
  // an indented or spaced layout would put one earlier.
  EXPECT_EQ(text.find_first_of(" \n\t"), text.find(" \\\"q")) << "only the path's own space";
  EXPECT_TRUE(text.starts_with(R"({"recipeVersion":1,"version":"1.2.3","platform":"linux-x86_64","chunkBase":"https://cdn/c","files":[{"path":"bin/quarn","len":4,"hash":")"));
  EXPECT_NE(text.find(R"(,"executable":true,"chunks":[{"hash":")"), std::string::npos);
  EXPECT_NE(text.find(R"("executable":false,"chunks":[])"), std::string::npos);
  auto back = parse_recipe(text);
  ASSERT_TRUE(back.ok()) << back.error().what();
  EXPECT_EQ(*back, r);
}

TEST(Recipe, ReadingRules) {
  // A missing executable key reads as false, and the writer then spells it out. Null or a number
  // in its place is refused further down.
  auto missing_exec = parse_recipe(one_file("a"));
  ASSERT_TRUE(missing_exec.ok()) << missing_exec.error().what();
  EXPECT_FALSE(missing_exec->files[0].executable);
  EXPECT_NE(write_recipe(*missing_exec).find(R"("executable":false)"), std::string::npos);
  EXPECT_TRUE(parse_recipe(" \n" + one_file("a", R"(,"future":{"x":[1]})") + "\n ").ok());

  // The large numbers sit one past an integer's range: 18446744073709551616 is 2^64 and 4294967296
  // is 2^32. They must fail instead of wrapping round to 0.
  const std::string bad[] = {
      one_file("a") + "x",
      one_file("a", R"(,"executable":null)"),
      one_file("a", R"(,"executable":1)"),
      one_file("a", R"(,"path":"b")"),                              // a key given twice
      one_file("a", "", "-3"),
      one_file("a", "", "3.0"),
      one_file("a", "", "18446744073709551616"),
      R"({"recipeVersion":4294967296,"version":"","platform":"","chunkBase":"","files":[]})",
      R"({"recipeVersion":1,"version":null,"platform":"","chunkBase":"","files":[]})",
      R"({"recipeVersion":1,"version":"","platform":"","files":[]})",
      R"({"recipeVersion":1,"version":"","version":"","platform":"","chunkBase":"","files":[]})",
  };
  for (const auto& text : bad) EXPECT_FALSE(parse_recipe(text).ok()) << text;
}

// A reply may carry a great many unknown keys; the first one repeated is the one named.
TEST(Recipe, FindsTheRepeatedKeyAmongMany) {
  std::string extra;
  // With this many keys, comparing each one with those before it would take about 450 million
  // comparisons.
  for (int k = 0; k < 30'000; ++k) extra += fmt::format(R"(,"k{}":0)", k);
  // k7 appears first in the object, but k29999 is the first to appear a second time, and that is
  // the one the error must name.
  auto r = parse_recipe(one_file("a", extra + R"(,"k29999":1,"k7":1)"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().what().starts_with("duplicate field `k29999`")) << r.error().what();
}

TEST(Recipe, RefusesWhatIsNotSafeToActOn) {
  struct Case {
    std::string text;
    // Part of the expected message, so that a text refused for some other reason does not pass.
    // Rewording the parser's errors means changing these too.
    std::string says;
  };
  // The two lengths add up to 2, which the last two cases set against a file length of 3 (too few
  // bytes) and of 1 (too many).
  const std::string two_chunks = fmt::format(R"([{{"hash":"{0}","len":1}},{{"hash":"{0}","len":1}}])", kH);
  // Reserved names count in any part of the path, folders included. The 0 and 4194305 byte cases
  // give the file the same length as its chunk, so the sum agrees and only the chunk's own limit,
  // 4 MiB, can refuse them. A hash also names a file in the chunk store, which is why one shaped
  // like a path is turned down.
  const Case cases[] = {
      {one_file("/etc/passwd"), "assoluto"},
      {one_file("../x"), "parte . o .."},
      {one_file("a/../../x"), "parte . o .."},
      {one_file("./a"), "parte . o .."},
      {one_file("a//b"), "parte vuota"},
      {one_file("a/"), "parte vuota"},
      {one_file(""), "vuoto"},
      {one_file("a\\u0000b"), "NUL"},
      {one_file(".quarn-recipe.json"), "riservato"},
      {one_file("sub/.quarn-write-test"), "riservato"},
      {one_file("bin/quarn.quarn-old"), "riservato"},
      {one_file("x.quarn-new/y"), "riservato"},
      {one_file("a", "", "3", fmt::format(R"([{{"hash":"{}","len":3}}])", std::string(64, 'A'))), "hash di chunk"},
      {one_file("a", "", "3", fmt::format(R"([{{"hash":"{}","len":3}}])", "../../x")), "hash di chunk"},
      {one_file("a", "", "0", fmt::format(R"([{{"hash":"{}","len":0}}])", kH)), "chunk di 0 byte"},
      {one_file("a", "", "4194305", fmt::format(R"([{{"hash":"{}","len":4194305}}])", kH)), "chunk di 4194305 byte"},
      {one_file("a", "", "3", two_chunks), "sommano a 2"},
      {one_file("a", "", "1", two_chunks), "sommano a 2"},
  };
  for (const Case& c : cases) {
    auto r = parse_recipe(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().what().find(c.says), std::string::npos) << r.error().what();
  }
  const std::string h = fmt::format(R"("hash":"{}")", kH);
  const std::string chunk = fmt::format(R"("chunks":[{{{},"len":1}}])", h);
  // Both entries are valid by themselves and differ only in path, so a refusal can only come from
  // how the two paths relate.
  auto files = [&](std::string_view a, std::string_view b) {
    return fmt::format(R"({{"recipeVersion":1,"version":"1","platform":"p","chunkBase":"https://c","files":[)"
                       R"({{"path":"{}","len":1,{},{}}},{{"path":"{}","len":1,{},{}}}]}})",
                       a, h, chunk, b, h, chunk);
  };
  EXPECT_NE(parse_recipe(files("a/b", "a/b")).error().what().find("due volte"), std::string::npos);
  // "a" would have to be a file and the folder holding "b" at once.
  EXPECT_NE(parse_recipe(files("a", "a/b")).error().what().find("sia un file sia una cartella"), std::string::npos);
  EXPECT_TRUE(parse_recipe(files("a/b", "a/c")).ok());
}

TEST(Recipe, KeptCopyAndObsoleteFiles) {
  core::TestDir dir;
  EXPECT_EQ(load_local_recipe(dir.path()), std::nullopt);
  // Forty characters end inside the "platform" key; a damaged copy counts as no copy, not as an
  // error.
  write_text(dir.path() / kRecipeFileName, one_file("a").substr(0, 40));  // half written
  EXPECT_EQ(load_local_recipe(dir.path()), std::nullopt);

  Recipe old;
  // One file stays, one goes, one was never on disk, and one is reached through a link that leads
  // out of the install folder.
  old.files = {file_of("keep", {"k"}), file_of("gone", {"g"}), file_of("never/there", {"n"}), file_of("link/x", {"x"})};
  ASSERT_TRUE(save_recipe(old, dir.path()).ok());
  EXPECT_EQ(load_local_recipe(dir.path()), old);
  // The contents differ from what the old recipe records, which shows that files are matched by
  // path and not by hash.
  for (const char* f : {"keep", "gone"}) write_text(dir.path() / f, "x");
  core::TestDir outside;
  write_text(outside.path() / "x", "not ours");
  std::filesystem::create_directory_symlink(outside.path(), dir.path() / "link");

  Recipe next;
  next.files = {file_of("keep", {"k2"})};
  // link/x exists on disk, but through the link it is somebody else's file, so it must not be
  // listed for removal.
  EXPECT_EQ(obsolete_files(next, dir.path()), std::vector<std::filesystem::path>{dir.path() / "gone"});
  next.files.clear();
  EXPECT_EQ(obsolete_files(next, dir.path()), (std::vector<std::filesystem::path>{dir.path() / "keep", dir.path() / "gone"}));
}

// The kept recipe is replaced whole or not at all: the old file is never
// rewritten in place (a second name for it keeps the old text).
TEST(Recipe, SavingReplacesTheKeptRecipeAtomically) {
  core::TestDir dir;
  Recipe old;
  old.files = {file_of("old", {"o"})};
  ASSERT_TRUE(save_recipe(old, dir.path()).ok());
  // Both names share one file on disk. Renaming a new file over the first name leaves the second
  // on the old content, while writing in place would change both.
  std::filesystem::create_hard_link(dir.path() / kRecipeFileName, dir.path() / "second name");
  Recipe next;
  next.files = {file_of("new", {"n"})};
  ASSERT_TRUE(save_recipe(next, dir.path()).ok());
  EXPECT_EQ(load_local_recipe(dir.path()), next);
  EXPECT_EQ(read_text(dir.path() / "second name"), write_recipe(old));
}

TEST(Recipe, ASaveThatCannotFinishKeepsTheOldRecipe) {
  // Permission bits do not stop root, so the save would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  core::TestDir dir;
  Recipe old;
  old.files = {file_of("old", {"o"})};
  ASSERT_TRUE(save_recipe(old, dir.path()).ok());
  // The folder takes no new file: the kept one may not be rewritten in its place either.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  Recipe next;
  next.files = {file_of("new", {"n"})};
  EXPECT_FALSE(save_recipe(next, dir.path()).ok());
  // Deleting entries from the folder needs write permission again. The check above is an EXPECT,
  // so this line runs even if it fails.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  EXPECT_EQ(load_local_recipe(dir.path()), old);
}

TEST(Recipe, PlanCountsEachMissingChunkOnce) {
  core::TestDir dir;
  Recipe r;
  r.files = {file_of("a", {"shared", "only-a"}), file_of("b", {"shared"}), file_of("c", {"shared", "local"}),
             file_of("current", {"missing-but-current"}), file_of("empty", {})};
  write_text(dir.path() / "current", "missing-but-current");
  // The index points at a file that does not exist: the plan goes by the index alone.
  LocalChunkIndex local{{chunk_of("local").hash, ChunkLocation{dir.path() / "somewhere", 0, 5}}};
  const UpdatePlan plan = plan_update(r, dir.path(), local);
  EXPECT_EQ(plan.files_to_rebuild, 4u);  // the empty file is not there either
  // "shared" (6) and "only-a" (6) make 12 bytes to fetch. The next line counts the later uses of
  // "shared" in b and c as reused, 6 + 6, plus "local" at 5, for 17. Together they make the 29
  // bytes of a, b and c; the current file adds to neither.
  EXPECT_EQ(plan.download_bytes, std::string("shared").size() + std::string("only-a").size());
  EXPECT_EQ(plan.reused_bytes, 2 * std::string("shared").size() + std::string("local").size());
  // No recipe was kept in this folder, so there is nothing to compare against.
  EXPECT_EQ(plan.obsolete_count, 0u);
  EXPECT_TRUE(file_is_current(dir.path(), r.files[3]));
  write_text(dir.path() / "current", "missing-but-currenT");  // same size, other bytes
  EXPECT_FALSE(file_is_current(dir.path(), r.files[3]));
}

}  // namespace
}  // namespace quarn::update
