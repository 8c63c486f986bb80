/*
 * Checks writing and reading of whole files on a real file system, including how failures are
 * worded. Atomic writes are judged by what remains in the folder afterwards, since a leftover
 * temporary would show up as a second entry. The stricter player-file reader is given a device, a
 * pipe and a folder, which it must refuse without hanging.
 */
#include "quarn/core/file_io.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "test_dir.hpp"

namespace quarn::core {
namespace {
namespace fs = std::filesystem;

TEST(WriteFileAtomic, ReplacesTargetAndLeavesNoTemporary) {
  TestDir dir;
  const fs::path target = dir.path() / "sub" / "settings.json";
  // The folder "sub" does not exist yet, so the first write also has to create it.
  ASSERT_TRUE(write_file_atomic(target, std::string_view("old")));
  ASSERT_TRUE(write_file_atomic(target, std::string_view("new contents")));
  auto back = read_text_file(target);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "new contents");
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST(WriteFileAtomic, NewFileTakesTheGivenPermissionsFromTheStart) {
  TestDir dir;
  const fs::path target = dir.path() / "secret.key";
  ASSERT_TRUE(write_file_atomic(target, std::string_view("k"), 0600));
  // 0600 is read and write for the owner and nothing for group or others.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(WriteFileAtomic, FailureKeepsOldFileAndCleansUp) {
  TestDir dir;
  const fs::path target = dir.path() / "taken";
  fs::create_directories(target / "child");  // a non-empty folder cannot be renamed over
  auto st = write_file_atomic(target, std::string_view("x"));
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().what().find("taken"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(target / "child"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriteFile, CreatesFoldersTruncatesAndNamesTheFailingPath) {
  TestDir dir;
  const fs::path target = dir.path() / "a" / "b" / "tile.bin";
  const std::vector<std::uint8_t> longer{1, 2, 3, 4}, shorter{9};
  ASSERT_TRUE(write_file(target, longer));
  // Writing 1 byte over 4 must leave {9}; without truncation the old tail 2, 3, 4 would remain.
  ASSERT_TRUE(write_file(target, shorter));
  auto back = read_file(target);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, shorter);

  auto st = write_file(dir.path() / "a", shorter);  // a folder, not a file
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().what().find("impossibile creare"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b"));
}

TEST(ReadFile, MissingFileIsAnError) {
  TestDir dir;
  auto r = read_file(dir.path() / "nope.bin");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().what().find("nope.bin"), std::string::npos);
}

// Only a regular file, within the cap, is read; anything else is refused at once.
TEST(ReadPlayerFile, ReadsOnlyRegularFilesWithinTheCap) {
  TestDir dir;
  const fs::path file = dir.path() / "settings.json";
  ASSERT_TRUE(write_file_atomic(file, std::string_view("{}")));
  const fs::path link = dir.path() / "link.json";
  fs::create_symlink(file, link);
  EXPECT_EQ(*read_player_text_file(file), "{}");
  EXPECT_EQ(*read_player_text_file(link), "{}");  // a link to a regular file is followed
  EXPECT_EQ(read_player_file(file, 2)->size(), 2u);
  // The file holds 2 bytes: a cap of 2 accepts it, so the limit is inclusive, and a cap of 1 is
  // named in the message.
  EXPECT_EQ(read_player_file(file, 1).error().what(), file.string() + " supera il limite di 1 byte");

  const fs::path zero = dir.path() / "zero.json";
  // This link leads to a device that never reaches end of file, so the type of the link's target
  // has to be checked before reading.
  fs::create_symlink("/dev/zero", zero);
  const fs::path fifo = dir.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // opening it must not wait for a writer
  const fs::path folder = dir.path() / "folder.json";
  fs::create_directory(folder);
  for (const fs::path& p : {zero, fifo, folder}) {
    EXPECT_EQ(read_player_file(p).error().what(), p.string() + " non è un file regolare");
  }
  // A path that cannot be opened gets a message of its own, not the one for irregular files.
  EXPECT_TRUE(read_player_file(dir.path() / "missing").error().what().starts_with("impossibile aprire "));
}

}  // namespace
}  // namespace quarn::core
