// The console typed into the real executable as a player types it: xdotool
// sends X key events to the window under a virtual display, on the sign-in
// screen (no account service), where the console works. The report reaches the
// log, "/bind" reaches settings.json, and F12 takes a screenshot that shows
// the open console as a dark strip with green text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "env_guard.hpp"
#include "run_client.hpp"
#include "test_dir.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/engine/image.hpp"

namespace quarn::plugins::console {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One xdotool call; each waits at most 30 s (a window search can block).
bool xdotool(const std::string& args) { return std::system(("timeout 30 xdotool " + args).c_str()) == 0; }

bool have_xdotool() { return std::system("command -v xdotool >/dev/null 2>&1") == 0; }

TEST(DisplayConsoleKeys, TypedCommandsReportBindAndTheScreenshotShowsTheConsole) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  if (!have_xdotool()) GTEST_SKIP() << "xdotool not installed (scripts/install-deps.sh installs it)";
  core::TestDir dir;
  core::EnvGuard env;
  env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
  env.set("QUARN_API_URL", "http://127.0.0.1:1");  // stays on sign-in
  env.set("QUARN_NO_UPDATE_CHECK", "1");
  const fs::path shot = dir.path() / "screenshots" / "quarn-000.png";
  const std::string report = "[input] piattaforma Linux · schema Keyboard & mouse · glifi Xbox · controller nessuno";

  // Each step waits for what the previous one made the client say.
  int step = 0;
  bool keys_ok = true;
  std::optional<engine::Image> image;
  std::string output;
  testing::run_client_watching(
      {QUARN_BINARY},
      [&](pid_t pid, const std::string& out) {
        if (!testing::process_running(pid) || !keys_ok) return true;
        if (step == 0 && out.find("[input] piattaforma: Linux") != std::string::npos) {
          keys_ok = xdotool("search --sync --name '^Quarn$' windowfocus --sync") && xdotool("key backslash") &&
                    xdotool("type --delay 50 '/controls'") && xdotool("key Return");
          step = 1;
        } else if (step == 1 && out.find(report) != std::string::npos) {
          keys_ok = xdotool("type --delay 50 '/bind chat F2'") && xdotool("key Return");
          step = 2;
        } else if (step == 2 && out.find("bind chat → F2") != std::string::npos) {
          keys_ok = xdotool("key F12");
          step = 3;
        } else if (step == 3 && out.find("screenshot -> screenshots/quarn-000.png") != std::string::npos) {
          // Written on a worker, atomically: readable once it is whole.
          if (auto bytes = core::read_file(shot)) {
            if (auto decoded = engine::decode_image(*bytes)) image = std::move(*decoded);
          }
          return image.has_value();
        }
        return false;
      },
      output, 150s, dir.path());
  ASSERT_TRUE(keys_ok) << "xdotool failed\n" << output;
  EXPECT_NE(output.find(report), std::string::npos) << output;
  const auto settings = core::read_text_file(dir.path() / "config" / "quarn-game" / "settings.json");
  ASSERT_TRUE(settings) << output;
  EXPECT_NE(settings->find("\"chat\": [\n        \"PadSelect\",\n        \"F2\"\n      ]"), std::string::npos)
      << *settings;
  ASSERT_TRUE(image) << "no screenshot\n" << output;

  // The strip along the bottom: mostly dark, with green text.
  const std::uint32_t w = image->width, h = image->height;
  ASSERT_GT(h, 40u);
  std::size_t dark = 0, green = 0, all = 0;
  for (std::uint32_t y = h - 40; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto p = *image->pixel(x, y);
      ++all;
      if (p[0] + p[1] + p[2] < 3 * 60) ++dark;
      if (p[1] > p[0] + 40) ++green;
    }
  }
  EXPECT_GT(dark, all / 2) << "the strip is not dark";
  EXPECT_GT(green, 50u) << "no green text in the strip";
}

}  // namespace
}  // namespace quarn::plugins::console
