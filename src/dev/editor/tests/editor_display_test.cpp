// The composite editor as a user starts it: the client executable with
// --composite under the virtual display (ctest runs the Display tests under
// xvfb-run, on lavapipe), over synthetic models and composites, unattended
// through QUARN_AUTOSHOT and QUARN_AUTOEXIT.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "env_guard.hpp"
#include "test_dir.hpp"
#include "quarn/core/composite.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/modelgen/models.hpp"
#include "quarn/worldgen/planet.hpp"

// POSIX leaves this declaration to the program. run_editor hands it to the child, which is how the
// variables set by the tests reach the editor.
extern char** environ;

namespace quarn::plugins::editor {
namespace {
namespace fs = std::filesystem;

// The status is also -1 when the spawn fails or a signal ends the process. The output holds stdout
// and stderr together.
struct EditorRun {
  int status = -1;  // exit status, -1 when it did not end by itself
  std::string output;
};

// The editor in `cwd` until it exits (at most `limit`), its output in a log file.
EditorRun run_editor(const fs::path& cwd, const std::vector<std::string>& args, std::chrono::seconds limit) {
  EditorRun run;
  const fs::path log = cwd / "editor.log";
  // Owns the argument strings. argv points into them, so words must not grow or change once the
  // pointers are taken, and must outlive the spawn.
  std::vector<std::string> words{QUARN_BINARY, "--composite"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : words) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries these actions out in the order they are added. The folder comes first, so
  // that relative names such as assets/ and screenshots/ resolve under cwd. Stdout has to be the
  // log before stderr is duplicated from it, or stderr would go to the test's own stdout.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  // The result is an error number, not -1 with errno, and argv[0] is taken as a path without a
  // search in PATH.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return run;
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool ended = true;
  // WNOHANG makes waitpid return 0 while the child is still running, so the loop can watch the
  // time limit as well.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // After the kill a blocking waitpid collects the child, so no zombie stays behind. Clearing
    // ended keeps the status at -1.
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ended = false;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (ended && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (auto bytes = core::read_file(log)) run.output.assign(bytes->begin(), bytes->end());
  return run;
}

// Keeps the run to itself: the configuration goes under the work folder. The validation switch is
// what gives the search for "vulkan:" in the output its meaning.
void environment(core::EnvGuard& env, const fs::path& work) {
  env.set("XDG_CONFIG_HOME", (work / "config").string());
  env.set("QUARN_VK_VALIDATION", "1");
  env.set("QUARN_NO_UPDATE_CHECK", "1");
  env.set("QUARN_DIALOG", "inapp");
}

// A missing or undecodable file gives an empty image, which callers recognise by its width of 0.
engine::Image read_png(const fs::path& path) {
  const auto bytes = core::read_file(path);
  if (!bytes) return {};
  auto image = engine::decode_image(*bytes);
  return image ? *image : engine::Image{};
}

TEST(DisplayEditor, AHouseIsShownAndPhotographedBeforeTheRunEnds) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  core::TestDir work;
  ASSERT_TRUE(modelgen::write_models(work.path() / "assets"));
  // Written before the start, because the editor gets this file as its argument.
  ASSERT_TRUE(core::composite_to_json(work.path() / "assets/composites/house.json",
                                      worldgen::building_composite("house")));
  core::EnvGuard env;
  environment(env, work.path());
  // The picture is due at 2 and the exit at 4, so this run takes the ordinary path; the next test
  // has them the other way round.
  env.set("QUARN_AUTOSHOT", "2");
  env.set("QUARN_AUTOEXIT", "4");
  const EditorRun run = run_editor(work.path(), {"assets/composites/house.json"}, std::chrono::seconds(120));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("autoshot -> screenshots/composite-editor.png"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("vulkan:"), std::string::npos) << "the validation layer is silent\n" << run.output;
  const engine::Image shot = read_png(work.path() / "screenshots/composite-editor.png");
  ASSERT_GT(shot.width, 0u) << run.output;
  // Optionally keeps the picture beyond the temporary folder. The error code is ignored, so a
  // failed copy does not fail the test.
  if (const char* keep = std::getenv("QUARN_TEST_SCREENSHOT_DIR")) {
    std::error_code ec;
    fs::copy_file(work.path() / "screenshots/composite-editor.png", fs::path(keep) / "composite_editor.png",
                  fs::copy_options::overwrite_existing, ec);
  }
  const std::uint32_t w = shot.width, h = shot.height;
  // The viewport's background colour, the reference for both the panel and the viewport checks.
  const std::array<int, 3> clear{26, 28, 33};
  auto rgb = [&](std::uint32_t x, std::uint32_t y) {
    const auto p = shot.pixel(x, y).value_or(std::array<std::uint8_t, 4>{});
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // The bottom tenth of the Hierarchy and Inspector columns: one colour, darker than the viewport's.
  for (auto [x0, x1] : {std::pair{0u, w * 1716 / 10000 - 4}, std::pair{w * 78 / 100 + 4, w}}) {
    // The column borders are the dock's initial shares, 17.16% and 78%, each moved in by 4 pixels
    // to stay clear of the splitters: at a width of 1280 that is 0 to 215 and 1002 to 1280. lo and
    // hi start inverted, so the first pixel sets both.
    std::array<int, 3> lo{255, 255, 255}, hi{0, 0, 0};
    for (std::uint32_t y = h * 9 / 10; y < h; ++y) {
      for (std::uint32_t x = x0; x < x1; ++x) {
        const auto p = rgb(x, y);
        for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], p[c]), hi[c] = std::max(hi[c], p[c]);
      }
    }
    for (int c = 0; c < 3; ++c) {
      // A spread of up to 4 per channel passes as one colour, while text or a widget in this strip
      // would exceed it.
      EXPECT_LE(hi[c] - lo[c], 4) << "column from " << x0 << ", channel " << c;
      EXPECT_LT(hi[c], clear[c]) << "column from " << x0 << ", channel " << c;
    }
  }
  // The viewport shows more than its background.
  std::size_t differ = 0, all = 0;
  // The sampled area lies well inside the viewport, which spans 17.16% to 78% of the width and
  // ends at 68% of the height. Every second pixel in both directions is enough.
  for (std::uint32_t y = h / 10; y < h * 6 / 10; y += 2) {
    for (std::uint32_t x = w * 20 / 100; x < w * 75 / 100; x += 2) {
      const auto p = rgb(x, y);
      ++all;
      differ += std::abs(p[0] - clear[0]) > 2 || std::abs(p[1] - clear[1]) > 2 || std::abs(p[2] - clear[2]) > 2;
    }
  }
  // At least 2% of the samples must differ, written as a product to avoid a division. At 1280 by
  // 720 there are 180 * 352 = 63360 samples, so 1268 are needed.
  EXPECT_GE(differ * 50, all) << differ << " of " << all;
}

// A picture due after the exit is taken at the exit instead, and the run ends
// with success once it is written (not 30 s later with failure).
TEST(DisplayEditor, APictureDueAfterTheExitIsTakenAtTheExit) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  core::TestDir work;
  core::EnvGuard env;
  environment(env, work.path());
  env.set("QUARN_AUTOSHOT", "60");
  env.set("QUARN_AUTOEXIT", "3");
  const EditorRun run = run_editor(work.path(), {}, std::chrono::seconds(120));
  ASSERT_EQ(run.status, 0) << run.output;
  // The editor logs this text when it takes the picture early, so the test also proves which path
  // was used.
  EXPECT_NE(run.output.find("autoshot anticipato"), std::string::npos) << run.output;
  EXPECT_GT(read_png(work.path() / "screenshots/composite-editor.png").width, 0u) << run.output;
}

TEST(DisplayEditor, ThumbnailsAreCachedOnceAndKept) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  core::TestDir work;
  // The full model set goes into a folder of its own and just three files are copied over, so the
  // number of thumbnails is known exactly.
  core::TestDir all;
  ASSERT_TRUE(modelgen::write_models(all.path()));
  for (const char* m : {"house.glb", "warehouse.glb", "watch_tower.glb"}) {
    fs::create_directories(work.path() / "assets/models/buildings");
    fs::copy_file(all.path() / "models/buildings" / m, work.path() / "assets/models/buildings" / m);
  }
  fs::copy(all.path() / "textures", work.path() / "assets/textures", fs::copy_options::recursive);
  core::EnvGuard env;
  environment(env, work.path());
  // Long enough for three thumbnails of 30 settling frames each on a loaded host.
  env.set("QUARN_AUTOEXIT", "60");
  EditorRun run = run_editor(work.path(), {}, std::chrono::seconds(150));
  ASSERT_EQ(run.status, 0) << run.output;
  const fs::path cache = work.path() / "assets/.thumbcache";
  std::map<std::string, fs::file_time_type> written;
  // Throws when the cache folder does not exist, which fails the test as well.
  for (const auto& e : fs::directory_iterator(cache)) {
    const engine::Image png = read_png(e.path());
    EXPECT_EQ(png.width, 128u) << e.path();
    EXPECT_EQ(png.height, 128u) << e.path();
    written[e.path().filename().string()] = fs::last_write_time(e.path());
  }
  ASSERT_EQ(written.size(), 3u) << run.output;
  // The second run has nothing left to render, so a short one will do.
  env.set("QUARN_AUTOEXIT", "3");
  run = run_editor(work.path(), {}, std::chrono::seconds(60));
  ASSERT_EQ(run.status, 0) << run.output;
  // An unchanged write time shows that the cached file was reused, not rendered again with the
  // same content.
  for (const auto& [name, time] : written) EXPECT_EQ(fs::last_write_time(cache / name), time) << name << " rewritten";
}

}  // namespace
}  // namespace quarn::plugins::editor
