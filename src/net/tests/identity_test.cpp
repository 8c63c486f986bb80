/*
 * Exercises load_or_create_identity on temporary directories, comparing the returned keys with the
 * bytes and permissions of identity.key. The file holds a bare 32-byte seed: a missing one is
 * created, a valid one is reused, and one of another size is left alone while a temporary key
 * stands in. A wrong size sets problem, but a directory that cannot be written does not.
 */
#include "net/identity.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "test_dir.hpp"
#include "quarn/core/file_io.hpp"

namespace quarn::net {
namespace {

namespace fs = std::filesystem;
using core::TestDir;

// The mask drops set-id and sticky bits, so comparisons see only the read, write and execute bits.
fs::perms perms_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }
constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

TEST(IdentityFile, IsCreatedOwnerOnlyOnceAndReadBackAfterwards) {
  TestDir dir;
  // Neither level exists yet, so the call has to create both.
  const fs::path sub = dir.path() / "new" / "config";
  LoadedIdentity first = load_or_create_identity(sub);
  EXPECT_FALSE(first.problem);
  auto bytes = core::read_file(sub / "identity.key");
  ASSERT_TRUE(bytes);
  // Must stop the test on a mismatch: std::equal below reads as many seed bytes as the file has.
  ASSERT_EQ(bytes->size(), 32u);
  EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), first.keys.seed().begin()));
  EXPECT_EQ(perms_of(sub / "identity.key"), kOwnerOnly);
  LoadedIdentity again = load_or_create_identity(sub);
  EXPECT_EQ(again.keys.public_key(), first.keys.public_key());
}

TEST(IdentityFile, AWrongSizedFileIsReportedAndNeverReplaced) {
  // One byte short, one byte long, and empty, which must not be treated like a missing file.
  for (std::size_t size : {31u, 33u, 0u}) {
    TestDir dir;
    const std::vector<std::uint8_t> content(size, 0x5A);
    ASSERT_TRUE(core::write_file_atomic(dir.path() / "identity.key", content, 0600));
    LoadedIdentity id = load_or_create_identity(dir.path());
    ASSERT_TRUE(id.problem) << size;
    EXPECT_NE(id.problem->find(std::to_string(size) + " byte"), std::string::npos) << *id.problem;
    EXPECT_EQ(core::read_file(dir.path() / "identity.key").value_or({}), content);
    // A temporary key of its own, not the same for two runs.
    EXPECT_NE(load_or_create_identity(dir.path()).keys.public_key(), id.keys.public_key());
  }
}

TEST(IdentityFile, AnExistingKeyReadableByOthersIsNarrowedToItsOwner) {
  TestDir dir;
  std::vector<std::uint8_t> seed(32, 7);
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "identity.key", seed, 0644));
  // Proves the file really starts out as 0644; otherwise the final check could pass without any
  // narrowing.
  ASSERT_EQ(perms_of(dir.path() / "identity.key"), kOwnerOnly | fs::perms::group_read | fs::perms::others_read);
  LoadedIdentity id = load_or_create_identity(dir.path());
  EXPECT_FALSE(id.problem);
  EXPECT_EQ(perms_of(dir.path() / "identity.key"), kOwnerOnly);
}

TEST(IdentityFile, AnUnwritableDirectoryStillGivesAKeyForTheRun) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  TestDir dir;
  // Execute stays on so that the exists check below can still look inside; only write is taken
  // away.
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  LoadedIdentity id = load_or_create_identity(dir.path());
  EXPECT_FALSE(id.problem);
  EXPECT_FALSE(fs::exists(dir.path() / "identity.key"));
  fs::permissions(dir.path(), fs::perms::owner_all);
}

}  // namespace
}  // namespace quarn::net
