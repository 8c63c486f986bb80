/*
 * Checks the screenshot plugin at three levels: its free functions on plain values and temporary
 * folders, the key shot in an app without a renderer, and real pictures drawn offscreen. Tests
 * that run an app change the working directory, since the plugin writes to a relative
 * "screenshots" folder. In them the app lives in an inner scope, so it is destroyed, along with
 * any shots still waiting under relative paths, before the old directory is restored. Picture
 * files are written on a worker, so the display tests poll for them with a bounded number of
 * updates.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "dev/screenshot/screenshot_plugin.hpp"
#include "env_guard.hpp"
#include "input/input_state.hpp"
#include "planet_app.hpp"
#include "test_dir.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::plugins::screenshot {
namespace {

TEST(AutoScreenshot, DelayAndVectorForms) {
  struct Case {
    std::string_view value;
    float delay;
  };
  // "0.2", "-5" and "nan" are numbers but end at the floor of 1 s. "abc" and the empty value do
  // not parse, and neither does " 3", because from_chars skips no leading space; these give 6 s.
  for (const Case& c : {Case{"0.2", 1.0f}, Case{"abc", 6.0f}, Case{"30", 30.0f}, Case{"nan", 1.0f}, Case{"-5", 1.0f},
                        Case{"", 6.0f}, Case{" 3", 6.0f}}) {
    EXPECT_EQ(autoshot_delay(c.value), c.delay) << c.value;
  }
  EXPECT_EQ(debug_vec3({1, -2.5, 3}), "DVec3(1.0, -2.5, 3.0)");
  // 0.1 and 1e+21 already carry a point or an exponent and stay as they are. Negative zero prints
  // as "-0", so it gains ".0" and keeps its sign.
  EXPECT_EQ(debug_vec3({0.1, 1e21, -0.0}), "DVec3(0.1, 1e+21, -0.0)");
}

// Drawn on lavapipe: one of the display tests.
TEST(DisplayScreenshot, AutoShotSavesTheFrameOnceAfterTheDelay) {
  core::TestDir dir;
  ASSERT_TRUE(testing::write_synthetic_planet(dir.path()));
  core::EnvGuard env;
  // Below the floor, so the effective delay is 1 s. At 0.25 s a frame, the four updates below end
  // at 0.75 s, and the picture is asked for on the sixth, at 1.25 s.
  env.set("QUARN_AUTOSHOT", "0.2");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    testing::PlanetApp p(dir.path() / "atlas", "42.5,11.8,20000", true, 96);
    p.app.add_plugins(ScreenshotPlugin{});
    p.app.insert_resource(engine::TimeUpdateStrategy::manual(0.25));
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 4; ++i) p.app.update();  // 0, 0.25, 0.5, 0.75 s
    EXPECT_FALSE(std::filesystem::exists("screenshots/auto.png")) << "not before one second";
    // The simulated clock advances with each update, but the worker needs real time, hence the
    // short sleep. The loop gives up after about two seconds of sleeping.
    for (int i = 0; i < 200 && !std::filesystem::exists("screenshots/auto.png"); ++i) {
      p.app.update();  // the service writes it on its worker a frame or two later
      ::usleep(10000);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::filesystem::exists("screenshots/auto.png"));
    EXPECT_NE(log.find("autoshot: cam pos DVec3("), std::string::npos) << log;
    EXPECT_NE(log.find("alt=20000 tilt=0.00 visibili="), std::string::npos) << log;
    // With the file removed, a second automatic shot would show itself by creating it again.
    std::filesystem::remove("screenshots/auto.png");
    for (int i = 0; i < 3; ++i) p.app.update();
    EXPECT_FALSE(std::filesystem::exists("screenshots/auto.png")) << "once per run";
  }
  std::filesystem::current_path(cwd);
}

std::string read_text(const std::filesystem::path& path) { return core::read_text_file(path).value_or("(unreadable)"); }

TEST(KeyScreenshot, NamesAndFreeNumbers) {
  using Case = std::pair<std::uint32_t, std::string_view>;
  // Three digits are a minimum width, not a limit: 7 is padded to 007, while 1000 and the largest
  // 32-bit number are written in full.
  for (const auto& [n, name] : {Case{0, "quarn-000.png"}, Case{7, "quarn-007.png"}, Case{999, "quarn-999.png"},
                                Case{1000, "quarn-1000.png"}, Case{4294967295u, "quarn-4294967295.png"}}) {
    EXPECT_EQ(key_shot_name(n), name);
  }
  core::TestDir dir;
  for (const char* taken : {"quarn-000.png", "quarn-001.png", "quarn-003.png"}) {
    std::ofstream(dir.path() / taken) << "earlier";
  }
  // 99 stands for an error here and differs from each expected number.
  EXPECT_EQ(claim_key_shot(dir.path(), 0).value_or(99), 2u) << "the first gap";
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "quarn-002.png")) << "claimed at once";
  // 000 and 001 were there, 002 was claimed just above and 003 was there, so 4 is next.
  EXPECT_EQ(claim_key_shot(dir.path(), 0).value_or(99), 4u) << "the claimed one is taken too";
  // The search starts at the given number and does not go back to earlier gaps.
  EXPECT_EQ(claim_key_shot(dir.path(), 10).value_or(99), 10u);
  EXPECT_EQ(read_text(dir.path() / "quarn-003.png"), "earlier");

  std::ofstream(dir.path() / "quarn-4294967295.png") << "last";
  // The start is the largest number and its file exists, so the search must stop with an error
  // instead of wrapping round to 0.
  EXPECT_FALSE(claim_key_shot(dir.path(), 4294967295u).ok()) << "no number after the last";
  // claim_key_shot does not create the folder, and its error names the file it could not open.
  const auto missing = claim_key_shot(dir.path() / "missing", 0);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().what().find("missing/quarn-000.png"), std::string::npos) << missing.error().what();
}

// Sets the key state by hand: the action stays down in both cases, and `just_pressed` tells a new
// press from a key still held.
void press_screenshot(engine::App& app, bool just_pressed) {
  auto& input = app.world().init_resource<input::InputState>();
  input.down = {input::InputAction::Screenshot};
  input.just_pressed.clear();
  if (just_pressed) input.just_pressed.insert(input::InputAction::Screenshot);
}

// Key shots of a later run go after those of earlier runs, never over them.
TEST(KeyScreenshot, ANewRunKeepsTheEarlierPictures) {
  core::TestDir dir;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::filesystem::create_directories("screenshots");
  std::ofstream("screenshots/quarn-000.png") << "first run";
  std::ofstream("screenshots/quarn-001.png") << "first run";
  std::ofstream("screenshots/auto.png") << "scripted";
  {
    testing::PlanetApp p(dir.path() / "atlas", "42.5,11.8,20000", false);
    p.app.add_plugins(ScreenshotPlugin{});
    // Without a renderer nothing can be saved: each press is logged and its claimed name freed at once.
    ::testing::internal::CaptureStderr();
    // The counter moves on even though each claim is freed, so the three presses try 002, 003 and
    // 004 in turn.
    for (int i = 0; i < 3; ++i) {
      press_screenshot(p.app, true);
      p.app.update();
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("screenshot -> screenshots/quarn-002.png"), std::string::npos) << log;
    EXPECT_NE(log.find("screenshot non salvato in screenshots/quarn-002.png: nessuna finestra"), std::string::npos)
        << log;
    EXPECT_FALSE(std::filesystem::exists("screenshots/quarn-002.png"));
    // request_shot returns before noting the shot, so nothing is left waiting for a report.
    EXPECT_TRUE(p.app.world().resource<OwnScreenshots>().shots.empty());
  }
  EXPECT_EQ(read_text("screenshots/quarn-000.png"), "first run");
  EXPECT_EQ(read_text("screenshots/quarn-001.png"), "first run");
  EXPECT_EQ(read_text("screenshots/auto.png"), "scripted");
  std::filesystem::current_path(cwd);
}

// The run ends before a key shot's picture came: the empty file that held
// its number goes, a picture written meanwhile stays.
TEST(KeyScreenshot, AClaimLeftEmptyAtTheEndIsRemoved) {
  core::TestDir dir;
  const auto empty = dir.path() / "quarn-004.png", written = dir.path() / "quarn-005.png";
  std::ofstream(empty).flush();
  std::ofstream(written) << "png";
  {
    OwnScreenshots own;
    own.shots = {{empty, true}, {written, true}};
    // The move empties `own`, so its destructor has nothing to do. `moved` is destroyed first and
    // does the clean-up: the empty file goes, while the one with three bytes stays.
    OwnScreenshots moved = std::move(own);  // as the app stores it
  }
  EXPECT_FALSE(std::filesystem::exists(empty));
  EXPECT_EQ(read_text(written), "png");
}

// An offscreen frame on lavapipe, no planet: the key's pictures through the renderer's service.
TEST(DisplayScreenshot, ThreePressesGiveThreeNumberedPicturesAndHoldingGivesOne) {
  core::TestDir dir;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    engine::App app;
    engine::DefaultPlugins d = engine::DefaultPlugins::headless();
    // A small size that differs from side to side, so the decoded pictures can be checked for both
    // width and height.
    d.window.primary_window->resolution.physical_width = 64;
    d.window.primary_window->resolution.physical_height = 48;
    app.add_plugins(d);
    engine::render::RenderPlugin rp;
    rp.options.validation = true;
    app.add_plugins(std::move(rp));
    app.add_plugins(ScreenshotPlugin{});
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
      press_screenshot(app, true);
      app.update();
      press_screenshot(app, false);  // still held: no further picture
      app.update();
      app.update();
    }
    // A shot leaves the list when its report arrives, whether saved or failed, so an empty list
    // means that all three outcomes are known. The log check below rules out failures.
    for (int i = 0; i < 300 && !app.world().resource<OwnScreenshots>().shots.empty(); ++i) {
      app.update();
      ::usleep(10000);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Both searches give the same position when the first announced picture is number 000.
    EXPECT_EQ(log.find("screenshot -> screenshots/quarn-000.png"), log.find("screenshot -> ")) << log;
    EXPECT_EQ(log.find("non salvato"), std::string::npos) << log;
    for (const char* name : {"quarn-000.png", "quarn-001.png", "quarn-002.png"}) {
      const auto bytes = core::read_file(std::filesystem::path("screenshots") / name);
      ASSERT_TRUE(bytes.ok()) << name;
      const auto image = engine::decode_image(*bytes);
      ASSERT_TRUE(image.ok()) << name;
      EXPECT_EQ(image->width, 64u);
      EXPECT_EQ(image->height, 48u);
    }
    // A fourth file would mean that one of the held frames had counted as a press.
    EXPECT_FALSE(std::filesystem::exists("screenshots/quarn-003.png"));
  }
  std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace quarn::plugins::screenshot
