/*
 * Exercises the steps that turn a recipe into installed files, working on temporary folders and a
 * loopback chunk store. A file is assembled from chunks into a `.quarn-new` side file and checked
 * against its hash, and the finished side files are then swapped in under their target names. The
 * `staged` list links the two halves: `stage_file` adds to it, a failure empties it, and
 * `install_staged_files` consumes it. The last tests cover the folder scan, the sweep of side
 * files and the probe for write access.
 */
#include "quarn/update/apply.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fake_update_service.hpp"
#include "recipe_fixture.hpp"
#include "test_dir.hpp"

namespace quarn::update {
namespace {
namespace fs = std::filesystem;

using testing::bytes_of;
using testing::chunk_of;
using testing::file_of;
using testing::read_text;
using testing::write_text;

// Serves pieces under "/store/chunks/xx/hash" from a folder it fills.
struct Store {
  testing::FakeUpdateService service;
  core::TestDir dir;
  Store() { service.serve_store(dir.path()); }
  // Files a piece under the first two digits of its own hash, the layout that the fetcher's
  // addresses are expected to follow.
  void put(std::string_view piece) {
    const std::string h = chunk_of(piece).hash;
    write_text(dir.path() / "chunks" / h.substr(0, 2) / h, piece);
  }
  Recipe recipe(std::vector<FileRecipe> files) const {
    Recipe r;
    // The surplus slashes check that the base is trimmed. Failures and replacements are looked up
    // by exact path, so an address that kept the slashes would miss them.
    r.chunk_base = service.origin() + "/store/chunks///";
    r.files = std::move(files);
    return r;
  }
  // The fetcher has to trust the service's own certificate, or each download would end at the TLS
  // handshake.
  ChunkFetcher fetcher(const Recipe& r) const { return updater_agent(r, service.trust()); }
};

// Traces one 16-byte file, "LOCAL" + "far" + "far" + "LOCAL", through the three sources of a
// chunk. The callback gets the size of each download, so it shows which chunks came over the
// network.
TEST(Apply, ChunksComeFromDiskThenFromThisRunThenFromTheStore) {
  Store store;
  core::TestDir install;
  write_text(install.path() / "old", "LOCALxyz");
  const Recipe r = store.recipe({file_of("new", {"LOCAL", "far", "far", "LOCAL"})});
  store.put("far");
  // Tells the assembler that bytes 0 to 5 of "old" hold this chunk. The index is a claim from an
  // earlier scan, so the bytes have to be hashed again when they are read.
  LocalChunkIndex local{{chunk_of("LOCAL").hash, {install.path() / "old", 0, 5}}};
  auto fetcher = store.fetcher(r);
  RepeatedChunkCache cache;
  std::vector<std::uint64_t> downloads;
  const fs::path out = install.path() / "new.quarn-new";
  auto st = assemble_file(r, r.files[0], out, local, fetcher, cache, [&](std::uint64_t n) { downloads.push_back(n); });
  ASSERT_TRUE(st.ok()) << st.error().what();
  EXPECT_EQ(read_text(out), "LOCALfarfarLOCAL");
  // One download of 3 bytes for two uses of "far": the second use came from the cache, and both
  // uses of "LOCAL" came from disk.
  EXPECT_EQ(downloads, std::vector<std::uint64_t>{3});
  EXPECT_EQ(store.service.chunk_requests(), 1);
  EXPECT_EQ(store.service.last_user_agent(), "quarn-updater/0.1.0");

  // A local chunk that changed since the scan is downloaded instead.
  write_text(install.path() / "old", "LOCKLxyz");
  store.put("LOCAL");
  // Without this, "far" would still come from the cache and the count below would be 2.
  cache.clear();
  st = assemble_file(r, r.files[0], out, local, fetcher, cache, [&](std::uint64_t n) { downloads.push_back(n); });
  ASSERT_TRUE(st.ok()) << st.error().what();
  EXPECT_EQ(read_text(out), "LOCALfarfarLOCAL");
  // The earlier request plus one each for "LOCAL" and "far". The second use of either is served
  // from the cache again.
  EXPECT_EQ(store.service.chunk_requests(), 3);
}

TEST(Apply, DownloadFaults) {
  Store store;
  core::TestDir install;
  const Recipe r = store.recipe({file_of("f", {"good", "evil"})});
  store.put("good");
  store.put("evil");
  const std::string evil = chunk_of("evil").hash;
  // The wrong bytes have the right length, 4, so the hash is what gives them away.
  store.service.replace("/store/chunks/" + evil.substr(0, 2) + "/" + evil, "EVIL");
  auto fetcher = store.fetcher(r);
  std::vector<std::chrono::milliseconds> waits;
  // Records the pauses between tries instead of sleeping through them, which keeps the test fast
  // and makes the delays exact.
  fetcher.wait = [&](std::chrono::milliseconds d) { waits.push_back(d); };
  RepeatedChunkCache cache;
  // Stands for a file staged earlier in the same run. When a later file fails, this one has to go
  // too, so that no half-finished set of side files stays behind.
  std::vector<StagedFile> staged{{install.path() / "earlier.quarn-new", install.path() / "earlier"}};
  write_text(staged[0].staged, "staged before");
  // The empty index and empty callback are valid arguments: all chunks then have to be downloaded,
  // and nobody is told about it.
  auto st = stage_file(install.path(), r, r.files[0], {}, fetcher, cache, {}, staged);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().what(), "chunk " + evil.substr(0, 12) + ": il contenuto non corrisponde al suo nome");
  EXPECT_FALSE(fs::exists(install.path() / "f.quarn-new"));
  EXPECT_FALSE(fs::exists(staged[0].staged));

  // Two failures, then the piece: waits 0.4 s and 0.8 s.
  const std::string good = chunk_of("good").hash;
  const std::string good_path = "/store/chunks/" + good.substr(0, 2) + "/" + good;
  // Staging "f" above may already have asked for this piece, which would spoil the count of 3
  // below.
  store.service.reset_counts();
  store.service.fail(good_path, 2);
  waits.clear();
  auto got = fetch_chunk(fetcher, good, 4);
  ASSERT_TRUE(got.ok()) << got.error().what();
  using std::chrono::milliseconds;
  EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(400), milliseconds(800)})) << "0.4 s, then 0.8 s";
  // Two answers with status 503 and then the good one, so the third try is still made.
  EXPECT_EQ(store.service.requests(good_path), 3);

  // Three failures end with the last one's error, wrapped with the address.
  store.service.fail(good_path, 3, 404);
  const Recipe only_good = store.recipe({file_of("g", {"good"})});
  // Three failures use up the tries of a single chunk. The piece itself is still in the store, so
  // one more try would have succeeded.
  st = assemble_file(only_good, only_good.files[0], install.path() / "g.quarn-new", {}, fetcher, cache, {});
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().what().starts_with("chunk " + good.substr(0, 12) + " da " + store.service.origin() +
                                            "/store/chunks/" + good.substr(0, 2) + "/" + good + ": "))
      << st.error().what();

  // A body longer than the chunk's length is not read past it.
  store.service.replace(good_path, std::string(1 << 20, 'x'));
  // The expected length of 4 bounds the read. The 1 MiB body ends in an error rather than being
  // held in full.
  EXPECT_FALSE(fetch_chunk(fetcher, good, 4).ok());
  EXPECT_FALSE(fetch_chunk(fetcher, "../../etc/passwd", 4).ok());
}

// Staging has to leave a side file that is complete in content and mode, because the swap
// afterwards just moves it. The three recipes cover an executable, a file without chunks and a
// file whose recipe contradicts itself.
TEST(Apply, StagesVerifiesAndSetsModes) {
  Store store;
  core::TestDir install;
  store.put("#!/bin/sh\n");
  FileRecipe exe = file_of("bin/game", {"#!/bin/sh\n"}, true);
  // A file without chunks still has to be created, as an empty file, though there is nothing to
  // fetch or write.
  FileRecipe empty = file_of("data/empty", {});
  FileRecipe lying = file_of("lying", {"#!/bin/sh\n"});
  // The chunk is valid here and the hash of the whole file is not, so this fails in the check made
  // after assembly, not during the download.
  lying.hash = blake3_hex(bytes_of("something else"));
  const Recipe r = store.recipe({exe, empty, lying});
  auto fetcher = store.fetcher(r);
  RepeatedChunkCache cache;
  std::vector<StagedFile> staged;
  ASSERT_TRUE(stage_file(install.path(), r, exe, {}, fetcher, cache, {}, staged).ok());
  ASSERT_TRUE(stage_file(install.path(), r, empty, {}, fetcher, cache, {}, staged).ok());
  // The mode is expected on the side file already. It comes from the recipe's executable flag:
  // 0755 with it, 0644 without.
  EXPECT_EQ(fs::status(install.path() / "bin/game.quarn-new").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(install.path() / "data/empty.quarn-new").permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(fs::file_size(install.path() / "data/empty.quarn-new"), 0u);
  auto st = stage_file(install.path(), r, lying, {}, fetcher, cache, {}, staged);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().what(), "lying: ricomposto male (hash " + exe.hash + ", atteso " + lying.hash + ")");
  // The failure of "lying" also removes the side file of "bin/game", which had been staged without
  // trouble.
  EXPECT_FALSE(fs::exists(install.path() / "bin/game.quarn-new"));

  // A folder of the install that is a link elsewhere is not written through.
  core::TestDir outside;
  fs::create_directory_symlink(outside.path(), install.path() / "data2");
  // The text path "data2/x" lies inside the install, but following the link would create the file
  // in `outside`.
  FileRecipe through = file_of("data2/x", {"#!/bin/sh\n"});
  staged.clear();
  st = stage_file(install.path(), r, through, {}, fetcher, cache, {}, staged);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(fs::is_empty(outside.path()));

  // A folder that cannot be made (a file stands in its way) also drops what was staged.
  ASSERT_TRUE(stage_file(install.path(), r, exe, {}, fetcher, cache, {}, staged).ok());
  write_text(install.path() / "blocked", "a file, not a folder");
  st = stage_file(install.path(), r, file_of("blocked/sub/x", {"#!/bin/sh\n"}), {}, fetcher, cache, {}, staged);
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(fs::exists(install.path() / "bin/game.quarn-new"));
  // The list is emptied along with the files, so a caller cannot go on to install side files that
  // no longer exist.
  EXPECT_TRUE(staged.empty());
}

// Covers the three situations of a swap: a target that exists, a target that is new, and a side
// file that is missing. The previous content moves to `.quarn-old`, where a rollback can find it.
TEST(Apply, SwapKeepsAWholeFileUnderTheTargetName) {
  core::TestDir dir;
  const fs::path t = dir.path() / "game";
  write_text(t, "old");
  // A leftover from an earlier swap must not block this one. It is overwritten by the copy being
  // set aside now, so "older" is gone afterwards.
  write_text(dir.path() / "game.quarn-old", "older");
  write_text(dir.path() / "game.quarn-new", "new");
  ASSERT_TRUE(replace_file(dir.path() / "game.quarn-new", t).ok());
  EXPECT_EQ(read_text(t), "new");
  EXPECT_EQ(read_text(dir.path() / "game.quarn-old"), "old");
  EXPECT_FALSE(fs::exists(dir.path() / "game.quarn-new"));

  // With no previous file there is nothing to set aside, and so no `.quarn-old` may appear. That
  // absence matters to a rollback, which has to delete a new file instead of restoring one.
  write_text(dir.path() / "fresh.quarn-new", "first");
  ASSERT_TRUE(replace_file(dir.path() / "fresh.quarn-new", dir.path() / "fresh").ok());
  EXPECT_EQ(read_text(dir.path() / "fresh"), "first");
  EXPECT_FALSE(fs::exists(dir.path() / "fresh.quarn-old"));

  auto st = replace_file(dir.path() / "absent.quarn-new", t);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().what().starts_with("non riesco a installare " + t.string() + ": ")) << st.error().what();
  EXPECT_EQ(read_text(t), "new");  // never missing
}

// Rolls back a set of four files at the third. File a is restored from its old copy, b is deleted
// because it had no predecessor, c is the one that fails, and d is not reached, so just its side
// file has to go.
TEST(Apply, FailedSwapPutsBackWhatItReplaced) {
  core::TestDir dir;
  Recipe old_recipe;
  old_recipe.files = {file_of("a", {"old a"})};
  // The old recipe is on disk first, so that the test can show a failed install leaves it alone.
  ASSERT_TRUE(save_recipe(old_recipe, dir.path()).ok());
  write_text(dir.path() / "a", "old a");
  write_text(dir.path() / "a.quarn-new", "new a");
  write_text(dir.path() / "b.quarn-new", "new b");  // b is new in this release
  // c's staged file has vanished: its swap fails after a and b are in.
  std::vector<StagedFile> staged{{dir.path() / "a.quarn-new", dir.path() / "a"},
                                 {dir.path() / "b.quarn-new", dir.path() / "b"},
                                 {dir.path() / "c.quarn-new", dir.path() / "c"},
                                 {dir.path() / "d.quarn-new", dir.path() / "d"}};
  write_text(dir.path() / "d.quarn-new", "new d");
  Recipe next;
  next.files = {file_of("a", {"new a"}), file_of("b", {"new b"}), file_of("c", {"c"}), file_of("d", {"new d"})};
  std::vector<std::size_t> progress;
  auto failure = install_staged_files(staged, next, dir.path(), [&](std::size_t i, std::size_t) { progress.push_back(i); });
  ASSERT_TRUE(failure);
  // The rollback succeeded, so the install counts as unchanged although two files had been swapped
  // for a while.
  EXPECT_FALSE(failure->install_changed);
  EXPECT_TRUE(failure->message.starts_with("non riesco a installare " + (dir.path() / "c").string())) << failure->message;
  EXPECT_TRUE(failure->message.ends_with("rimessi com'erano i 2 file già sostituiti")) << failure->message;
  EXPECT_EQ(read_text(dir.path() / "a"), "old a");
  EXPECT_FALSE(fs::exists(dir.path() / "b"));
  EXPECT_FALSE(fs::exists(dir.path() / "d.quarn-new"));
  // The recipe describes what is installed. Saving the new one before the swaps are through would
  // make it disagree with the files that were put back.
  EXPECT_EQ(load_local_recipe(dir.path()), old_recipe);
  // Progress is reported before each swap with the number already done: 0 for a, 1 for b, 2 for c.
  // The failure at c means that neither 3 nor a final 4 follows.
  EXPECT_EQ(progress, (std::vector<std::size_t>{0, 1, 2}));
}

// The files to delete are found by comparing recipes: "dropped" is listed in the saved one and
// missing from the next. The old recipe must therefore be read before the new one takes its place.
TEST(Apply, InstallDeletesDroppedFilesAndSavesTheRecipe) {
  core::TestDir dir;
  Recipe old_recipe;
  old_recipe.files = {file_of("a", {"old a"}), file_of("dropped", {"d"})};
  ASSERT_TRUE(save_recipe(old_recipe, dir.path()).ok());
  write_text(dir.path() / "a", "old a");
  write_text(dir.path() / "dropped", "d");
  write_text(dir.path() / "a.quarn-new", "new a");
  Recipe next;
  next.files = {file_of("a", {"new a"})};
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  auto failure = install_staged_files({{dir.path() / "a.quarn-new", dir.path() / "a"}}, next, dir.path(),
                                      [&](std::size_t i, std::size_t n) { progress.emplace_back(i, n); });
  // The streamed message is evaluated just when the expectation fails, so an empty `failure` is
  // not dereferenced here.
  EXPECT_FALSE(failure) << failure->message;
  EXPECT_EQ(read_text(dir.path() / "a"), "new a");
  EXPECT_FALSE(fs::exists(dir.path() / "dropped"));
  EXPECT_EQ(load_local_recipe(dir.path()), next);
  // One report before the single swap and one at the end, so that a progress bar reaches its full
  // length.
  EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 1}}));
}

TEST(Apply, ScanListsOnlyInstalledRegularFiles) {
  core::TestDir dir;
  // A first install has no folder yet. That counts as an empty list, not as an error.
  EXPECT_TRUE(scan_install_dir(dir.path() / "missing")->empty());
  write_text(dir.path() / "b", "bb");
  write_text(dir.path() / "a/z", "z");
  // Compared as plain text, "a.txt" would come before "a/z", because '.' (0x2E) is lower than '/'
  // (0x2F). Path comparison works by component and finds "a" shorter than "a.txt".
  write_text(dir.path() / "a.txt", "t");
  // The recipe and the two kinds of side file belong to the updater, so they are not part of what
  // is installed.
  for (const char* side : {".quarn-recipe.json", "x.quarn-old", "a/y.quarn-new"}) write_text(dir.path() / side, "s");
  fs::create_symlink(dir.path() / "b", dir.path() / "link");
  auto listed = scan_install_dir(dir.path());
  ASSERT_TRUE(listed.ok());
  // Component by component: "a/z" before "a.txt".
  EXPECT_EQ(*listed, (std::vector<InstalledFile>{{dir.path() / "a/z", 1}, {dir.path() / "a.txt", 1}, {dir.path() / "b", 2}}));
}

// The sweep treats the two suffixes differently. A `.quarn-new` file is deleted outright, while a
// `.quarn-old` file is deleted only if its target exists and is otherwise renamed back to it.
TEST(Apply, SweepDeletesSideFilesAndPutsBackAStrandedOldCopy) {
  core::TestDir dir;
  for (const char* f : {"keep", "x.quarn-old", "x", "sub/y.quarn-new", "sub/deep/z.quarn-old", "sub/deep/z"}) {
    // Each file holds its own name as content. The list pairs both old copies with their targets,
    // and leaves "sub/y.quarn-new" without one.
    write_text(dir.path() / f, f);
  }
  // This is the state left when an update stops after the old file was set aside and before the
  // new one took its name. Deleting it would lose the file.
  write_text(dir.path() / "stranded.quarn-old", "the only copy");
  remove_update_leftovers(dir.path());
  for (const char* f : {"keep", "x", "sub/deep/z"}) EXPECT_TRUE(fs::exists(dir.path() / f)) << f;
  for (const char* f : {"x.quarn-old", "sub/y.quarn-new", "sub/deep/z.quarn-old", "stranded.quarn-old"}) {
    EXPECT_FALSE(fs::exists(dir.path() / f)) << f;
  }
  EXPECT_EQ(read_text(dir.path() / "stranded"), "the only copy");
}

// Runs `probe_writable` as an unprivileged user when the tests run as root,
// who may write anywhere.
bool probe_as_user(const fs::path& dir) {
  if (::geteuid() != 0) return probe_writable(dir);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first: once the user id is no longer root, changing the group would be
    // refused. `_exit` leaves without running the exit handlers and stream flushes that the child
    // inherited from the test process.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(probe_writable(dir) ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Anything but a clean exit with 1 reads as "not writable", including a failed change of ids.
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST(Apply, ProbeOfAReadOnlyFolderLeavesNothing) {
  core::TestDir dir;
  ::chmod(dir.path().c_str(), 0777);
  // This also guards the helper itself. If the child could not change its ids, the answer would be
  // false here, and the next expectation would pass for the wrong reason.
  EXPECT_TRUE(probe_as_user(dir.path()));
  ::chmod(dir.path().c_str(), 0555);
  EXPECT_FALSE(probe_as_user(dir.path()));
  // Covers both probes, since they used the same folder: the successful one must have removed its
  // trial file as well.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  ::chmod(dir.path().c_str(), 0755);
}

}  // namespace
}  // namespace quarn::update
