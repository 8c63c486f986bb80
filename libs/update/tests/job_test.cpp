/*
 * Tests the update job as a whole, from the recipe's address to a changed install folder. The job
 * sends its progress through a channel, and `pump` applies the waiting messages to an `UpdateJob`
 * on the caller's thread. The small tests feed that channel by hand, while the `UpdateEndToEnd`
 * tests build two releases into a store and install them over loopback HTTPS. Most of those call
 * `run_update_job` directly and read the messages afterwards; one starts the real thread, and one
 * runs a separate program that updates itself.
 */
#include "quarn/update/job.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "fake_update_service.hpp"
#include "quarn/update/release.hpp"
#include "quarn/update/version.hpp"
#include "recipe_fixture.hpp"
#include "test_dir.hpp"
#include "wait_until.hpp"

extern char** environ;

namespace quarn::update {
namespace {
namespace fs = std::filesystem;

using testing::read_text;
using testing::write_text;

// Takes what is waiting and returns without blocking, so the sender may still be alive.
std::vector<JobMsg> drain(Channel<JobMsg>::Receiver& rx) {
  std::vector<JobMsg> out;
  while (auto m = rx.try_recv()) out.push_back(std::move(*m));
  return out;
}

// The unit is chosen before rounding: 1,048,575 is one byte short of a megabyte, so it stays in KB
// and rounds up to "1024 KB". 1536 is 1.5 KB and shows as "2 KB". GB is the largest unit, hence
// "1024 GB".
TEST(UpdateJob, FormatsSizes) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"}, {1023, "1023 B"}, {1024, "1 KB"}, {1536, "2 KB"}, {1'048'575, "1024 KB"}, {1'048'576, "1 MB"},
      {1ull << 30, "1 GB"}, {1ull << 40, "1024 GB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(format_size(n), text) << n;
}

// Rebuilding runs from 0.15 to just under 0.95, and installing from 0.95 to 1. Keeping the first
// band below the second means the bar does not go back when the phase changes.
TEST(UpdateJob, ProgressBands) {
  auto [tx, rx] = Channel<JobMsg>::make();
  auto one = [&, &rx = rx](std::uint64_t download, PhaseProgress p) {
    update_progress_text(tx, download, p);
    auto m = drain(rx);
    // One call sends one message. `at` then throws on an empty list instead of reading past its
    // end.
    EXPECT_EQ(m.size(), 1u);
    return std::get<JobWorking>(m.at(0));
  };
  EXPECT_EQ(one(2048, {0, 2048, JobPhase::Rebuilding}), (JobWorking{"Downloading 0 B of 2 KB", 0.15f}));
  EXPECT_EQ(one(2048, {4096, 2048, JobPhase::Rebuilding}).fraction, 0.94999993f);  // more than planned: capped
  // With nothing to download the total is 0. It must count as finished rather than be divided by,
  // and the text names the rebuild instead of "0 B of 0 B".
  EXPECT_EQ(one(0, {0, 0, JobPhase::Rebuilding}), (JobWorking{"Rebuilding from what you have…", 0.94999993f}));
  EXPECT_EQ(one(0, {0, 3, JobPhase::Installing}), (JobWorking{"Installing…", 0.95f}));
  EXPECT_EQ(one(0, {3, 3, JobPhase::Installing}), (JobWorking{"Installing…", 1.0f}));
}

TEST(UpdateJob, PumpAppliesEveryWaitingMessageInOrder) {
  UpdateJob job;
  auto [tx, rx] = Channel<JobMsg>::make();
  job.rx = std::move(rx);
  job.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  tx.send(JobWorking{"a", 0.1f});
  tx.send(JobWorking{"b", 0.2f});
  pump(job);
  // One call took both messages, and the later one decides the state.
  EXPECT_EQ(job.state, JobState(JobWorking{"b", 0.2f}));
  tx.send(JobWorking{"c", 0.3f});
  tx.send(JobFailed{"no", false});
  pump(job);
  EXPECT_EQ(job.state, JobState(JobFailed{"no", false}));
  // A final message ends the job, so the channel and the flag are released and a later `pump` has
  // nothing to read.
  EXPECT_FALSE(job.rx);
  EXPECT_FALSE(job.cancel_flag);

  // A thread that ends without a last message leaves its last progress.
  auto [tx2, rx2] = Channel<JobMsg>::make();
  job.rx = std::move(rx2);
  tx2.send(JobWorking{"d", 0.4f});
  { auto gone = std::move(tx2); }
  pump(job);
  EXPECT_EQ(job.state, JobState(JobWorking{"d", 0.4f}));
  // The messages still waiting are applied before the closed channel is noticed, so "d" is kept.
  // The receiver is then dropped although no final message came.
  EXPECT_FALSE(job.rx);
}

// Two releases of a small game in a store served over HTTPS on loopback.
class UpdateEndToEnd : public ::testing::Test {
 protected:
  // Builds both versions into one store, where chunks with equal content share a name. The
  // releases therefore differ by just the chunks that changed.
  UpdateEndToEnd() {
    service_.serve_store(store_.path());
    // The fixed seed makes the bundle, and with it the chunk boundaries, the same on each run.
    std::mt19937 rng(11);
    std::string big(3 * 1024 * 1024, ' ');
    for (auto& c : big) c = static_cast<char>('a' + rng() % 26);
    // v1
    write_text(v1() / "quarn", "#!/bin/sh\necho v1\n");
    write_text(v1() / "assets.bundle", big);
    write_text(v1() / "docs/readme.txt", "version one");
    write_text(v1() / "docs/dropped.txt", "gone in v2");
    ::chmod((v1() / "quarn").c_str(), 0755);
    // v2: the bundle keeps most of its chunks, one file is new, one dropped.
    write_text(v2() / "quarn", "#!/bin/sh\necho v2\n");
    // Five bytes are replaced by five, so the bytes behind them keep their positions and few
    // chunks change.
    big.replace(1'000'000, 5, "PATCH");
    write_text(v2() / "assets.bundle", big);
    write_text(v2() / "docs/readme.txt", "version two");
    write_text(v2() / "docs/new/notes.txt", "new");
    ::chmod((v2() / "quarn").c_str(), 0755);
    for (auto [dir, version] : {std::pair{v1(), "1.0.0"}, {v2(), "2.0.0"}}) {
      auto r = build_release(dir, store_.path(), {version, "linux-x86_64", service_.origin() + "/store/chunks/"});
      EXPECT_TRUE(r.ok()) << r.error().what();
    }
  }
  fs::path v1() const { return builds_.path() / "v1"; }
  fs::path v2() const { return builds_.path() / "v2"; }
  std::string recipe_url(std::string_view version) const {
    return service_.origin() + "/store/recipes/" + std::string(version) + ".json";
  }
  // Runs the job on the test's own thread and collects its messages after it has returned. An
  // empty result means success, and the content of `messages` is replaced, not extended.
  std::optional<UpdateFailure> run(std::string_view version, std::vector<JobMsg>* messages = nullptr) {
    auto [tx, rx] = Channel<JobMsg>::make();
    std::atomic<bool> cancel{false};
    auto result = run_update_job(recipe_url(version), install_.path(), tx, cancel, service_.trust());
    if (messages) *messages = drain(rx);
    return result;
  }
  // As after a restart: side files swept, then compared with a build.
  bool same_as(const fs::path& build) {
    remove_update_leftovers(install_.path());
    const std::string cmd = "diff -r -x .quarn-recipe.json '" + build.string() + "' '" + install_.path().string() + "'";
    // `diff` exits with 0 when names and contents agree. It does not compare file modes, so a test
    // that cares about them has to look for itself.
    return std::system(cmd.c_str()) == 0;
  }
  // Version 1 installed by the updater itself, from nothing, so that its recipe is kept.
  void install_v1() {
    auto failure = run("1.0.0");
    // A fatal failure in here leaves this helper only, and the calling test goes on.
    ASSERT_FALSE(failure) << failure->message;
    ASSERT_TRUE(same_as(v1()));
    // The first install downloads chunks too, and the tests should count just those of the update
    // that follows.
    service_.reset_counts();
  }

  testing::FakeUpdateService service_;
  core::TestDir store_;
  core::TestDir builds_;
  core::TestDir install_;
};

TEST_F(UpdateEndToEnd, Version1BecomesVersion2AndASecondRunDownloadsNothing) {
  install_v1();
  std::vector<JobMsg> messages;
  auto failure = run("2.0.0", &messages);
  ASSERT_FALSE(failure) << failure->message;
  EXPECT_TRUE(same_as(v2()));
  EXPECT_EQ(fs::status(install_.path() / "quarn").permissions() & fs::perms::all, fs::perms(0755));
  // Only the changed chunks came over the network: far less than the bundle.
  EXPECT_GT(service_.chunk_bytes(), 0u);
  // The bundle alone is 3 MiB, so staying under 2 MiB proves that chunks of version 1 were reused.
  EXPECT_LT(service_.chunk_bytes(), 2u * 1024 * 1024);
  ASSERT_FALSE(messages.empty());
  // The last message fills the bar. The success itself is the empty result, because
  // `run_update_job` sends no final message of its own here.
  EXPECT_EQ(std::get<JobWorking>(messages.back()), (JobWorking{"Installing…", 1.0f}));
  EXPECT_EQ(load_local_recipe(install_.path())->version, "2.0.0");

  service_.reset_counts();
  failure = run("2.0.0", &messages);
  ASSERT_FALSE(failure) << failure->message;
  // The chunks needed are already in the install folder. The recipe is still fetched, but it does
  // not count as a chunk.
  EXPECT_EQ(service_.chunk_requests(), 0);
  EXPECT_EQ(service_.chunk_bytes(), 0u);
  EXPECT_TRUE(same_as(v2()));
}


TEST_F(UpdateEndToEnd, ACorruptChunkIsRefusedAndNothingChanges) {
  install_v1();
  const Recipe v2_recipe = *parse_recipe(read_text(store_.path() / "recipes/2.0.0.json"));
  for (const auto& f : v2_recipe.files) {
    // The script is far smaller than the bundle, and its text differs between the versions, so its
    // first chunk has to be downloaded.
    if (f.path != "quarn") continue;
    const std::string& h = f.chunks[0].hash;
    service_.replace("/store/chunks/" + h.substr(0, 2) + "/" + h, "#!/bin/sh\nrm -r /\n");  // same length
  }
  auto failure = run("2.0.0");
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->message.find("il contenuto non corrisponde al suo nome"), std::string::npos) << failure->message;
  // The bad chunk turns up while files are still being staged, before any swap, so there is
  // nothing to put back.
  EXPECT_FALSE(failure->install_changed);
  EXPECT_TRUE(same_as(v1()));
}

TEST_F(UpdateEndToEnd, RefusedRecipes) {
  install_v1();
  // Well formed but with a recipe version the updater does not know. This case gets a message that
  // names the download page, unlike the unreadable ones below.
  service_.answer("/r/v2.json", {200, R"({"recipeVersion":2,"version":"9","platform":"p","chunkBase":"https://x","files":[]})", ""});
  // The object is followed by more text, so parsing must not stop at the closing brace.
  service_.answer("/r/bad.json", {200, R"({"recipeVersion":1} trailing)", ""});
  // The rest of the entry is consistent, an empty file with the hash of empty input, so the path
  // that leaves the folder is what has to be refused.
  service_.answer("/r/escape.json", {200, R"({"recipeVersion":1,"version":"9","platform":"p","chunkBase":"https://x","files":[{"path":"../x","len":0,"hash":"af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262","chunks":[]}]})", ""});
  // One byte more than a recipe may have.
  service_.answer("/r/huge.json", {200, std::string(kMaxRecipeBody + 1, ' '), ""});
  auto [tx, rx] = Channel<JobMsg>::make();
  std::atomic<bool> cancel{false};
  // All runs share one channel, so a single look at the end shows whether one of them got as far
  // as reporting progress.
  auto message = [&](std::string_view path) {
    auto f = run_update_job(service_.origin() + std::string(path), install_.path(), tx, cancel, service_.trust());
    return f ? f->message : std::string("(no failure)");
  };
  EXPECT_EQ(message("/r/v2.json"),
            "questa versione del gioco non sa applicare l'aggiornamento: scaricala da " + std::string(download_page()));
  EXPECT_TRUE(message("/r/bad.json").starts_with("ricetta illeggibile: ")) << message("/r/bad.json");
  EXPECT_TRUE(message("/r/escape.json").starts_with("ricetta illeggibile: ")) << message("/r/escape.json");
  EXPECT_TRUE(message("/r/huge.json").starts_with("ricetta illeggibile: ")) << message("/r/huge.json");
  EXPECT_TRUE(drain(rx).empty());  // nothing was read before the refusals
  EXPECT_TRUE(same_as(v1()));
}

TEST(UpdateJob, IndexSkipsFilesItCannotRead) {
  core::TestDir dir;
  write_text(dir.path() / "a", "aaaa");
  write_text(dir.path() / "c", "cc");
  auto [tx, rx] = Channel<JobMsg>::make();
  // The unreadable entry stands between two good ones, so finding "c" proves that the loop went on
  // after it.
  const std::vector<InstalledFile> listed{{dir.path() / "a", 4}, {dir.path() / "b-vanished", 100}, {dir.path() / "c", 2}};
  const LocalChunkIndex index = index_installed_files(listed, tx);
  EXPECT_EQ(index.size(), 2u);
  // Two bytes make a single chunk, so the hash of the whole file is also the key of its chunk.
  const auto& c = index.at(blake3_hex(testing::bytes_of("cc")));
  EXPECT_EQ(c.path, dir.path() / "c");
  EXPECT_EQ(c.len, 2u);
  const auto progress = drain(rx);
  ASSERT_FALSE(progress.empty());
  // The listed sizes add up to 4 + 100 + 2 = 106 bytes. After "a" that is 4 of 106, or 3.77
  // percent, cut down to 3.
  EXPECT_EQ(std::get<JobWorking>(progress.front()).text, "Checking what you already have… 3%");
}

TEST_F(UpdateEndToEnd, AnUnreadableStrayFileDoesNotStopTheUpdate) {
  // Root ignores file modes, so nothing would be unreadable and the test would prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  install_v1();
  write_text(install_.path() / "stray", "x");
  ::chmod((install_.path() / "stray").c_str(), 0);
  // A closed folder is a second case: it stops the scan from listing, where the closed file stops
  // the index from reading.
  fs::create_directories(install_.path() / "stray-dir");
  ::chmod((install_.path() / "stray-dir").c_str(), 0);
  auto failure = run("2.0.0");
  ::chmod((install_.path() / "stray-dir").c_str(), 0755);
  ASSERT_FALSE(failure) << failure->message;
}

// Every real release replaces the game's executable while it runs. A stand-in
// for it, one byte longer in the second release, installs the update over itself
// and restarts: the process started must be the new file.
TEST_F(UpdateEndToEnd, AnUpdateThatReplacesTheRunningExecutableRestartsIntoTheNewOne) {
  const std::string standin = read_text(QUARN_RESTART_STANDIN);
  ASSERT_FALSE(standin.empty());
  write_text(v1() / "quarn", standin);
  // The extra byte at the end does not stop the program from loading, and it makes the two
  // versions differ in size.
  write_text(v2() / "quarn", standin + '\n');
  // New version numbers keep these recipes apart from the ones the fixture has already put in the
  // store.
  for (auto [dir, version] : {std::pair{v1(), "1.1.0"}, {v2(), "2.1.0"}}) {
    ::chmod((dir / "quarn").c_str(), 0755);
    auto r = build_release(dir, store_.path(), {version, "linux-x86_64", service_.origin() + "/store/chunks/"});
    ASSERT_TRUE(r.ok()) << r.error().what();
  }
  auto failure = run("1.1.0");
  ASSERT_FALSE(failure) << failure->message;

  const std::string program = (install_.path() / "quarn").string();
  const std::string url = recipe_url("2.1.0");
  const std::string ca = service_.trust().ca_file->string();
  // `posix_spawn` wants pointers to non-const characters, though it does not change the strings.
  // They are named variables above, so the pointers stay valid during the call.
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), const_cast<char*>(ca.c_str()),
                  nullptr};
  pid_t pid = 0;
  // Linux refuses to write into an executable that is running, so the update can only work by
  // moving a new file to its name.
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Exit status 0 means that the update finished and the restart was launched, not yet that the
  // new process did its work.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "stand-in ended with status " << status;

  // The restarted process is not our child: its marker file is what it leaves.
  const fs::path started = install_.path() / "started";
  ASSERT_TRUE(quarn::testing::wait_until([&] { return fs::exists(started); }));
  // The marker is written atomically, so it is complete as soon as it exists. The old executable
  // would have reported one byte less.
  EXPECT_EQ(read_text(started), std::to_string(fs::file_size(v2() / "quarn")));
}

TEST_F(UpdateEndToEnd, CancelBeforeTheRebuildLeavesNothingStaged) {
  install_v1();
  auto [tx, rx] = Channel<JobMsg>::make();
  // The flag is up before the job begins, so the outcome does not depend on timing.
  std::atomic<bool> cancel{true};
  auto f = run_update_job(recipe_url("2.0.0"), install_.path(), tx, cancel, service_.trust());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->message, "aggiornamento annullato");
  EXPECT_TRUE(same_as(v1()));
}

TEST_F(UpdateEndToEnd, TheJobThreadReportsThroughTheResource) {
  install_v1();
  UpdateJob job;
  start_update_job(job, recipe_url("2.0.0"), install_.path(), service_.trust());
  // The state is set before the call returns, so a caller sees a working job at once, without a
  // first `pump`.
  EXPECT_EQ(job.state, JobState(JobWorking{std::string(kCheckingText), 0.0f}));
  EXPECT_EQ(job.dir, install_.path());
  // Accepting this would replace the channel and the folder of a job whose thread is still
  // running.
  start_update_job(job, "https://elsewhere/", "/elsewhere");  // ignored while working
  EXPECT_EQ(job.dir, install_.path());
  // A job that gets stuck then fails the comparison below instead of hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::holds_alternative<JobWorking>(job.state) && std::chrono::steady_clock::now() < deadline) {
    // The thread only sends messages; the state changes here, on the thread that also reads it.
    pump(job);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(job.state, JobState(JobDone{}));
  EXPECT_TRUE(same_as(v2()));
}

TEST(UpdateJob, CancelRaisesTheFlagAndForgetsTheJob) {
  UpdateJob job;
  auto [tx, rx] = Channel<JobMsg>::make();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  job.rx = std::move(rx);
  // The flag is shared, so it outlives the job's own reference. That lets a running thread still
  // read it after `cancel` has let go.
  job.cancel_flag = flag;
  job.state = JobWorking{"x", 0.5f};
  job.cancel();
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(job.state, JobState(JobIdle{}));
  EXPECT_FALSE(job.rx);
  EXPECT_FALSE(job.cancel_flag);
  // The receiver went with the job, so a late message is turned down and cannot change the idle
  // state.
  EXPECT_FALSE(tx.send(JobDone{}));  // nobody listens any more
}

}  // namespace
}  // namespace quarn::update
