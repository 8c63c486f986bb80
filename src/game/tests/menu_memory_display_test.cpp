// The client left on the sign-in screen with the synthetic planet drawn behind
// it must not grow: the real executable under a virtual display, its resident
// memory compared over two windows once the planet has loaded.

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "env_guard.hpp"
#include "quarn/worldgen/planet.hpp"
#include "run_client.hpp"
#include "test_dir.hpp"

namespace quarn::game {
namespace {

using namespace std::chrono_literals;

// Shaders that branched on uniform-buffer values once grew it by several MB a
// second on lavapipe, which compiled them again at every bind and kept each copy.
TEST(DisplayMemory, TheSignInScreenWithThePlanetKeepsItsMemory) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  core::TestDir dir;
  worldgen::PlanetOptions planet;
  planet.threads = 2;
  ASSERT_TRUE(worldgen::write_planet(dir.path() / "assets", planet));
  core::EnvGuard env;
  env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
  env.set("QUARN_API_URL", "http://127.0.0.1:1");  // the sign-in screen, with its failure
  env.set("QUARN_NO_UPDATE_CHECK", "1");
  env.unset("QUARN_HIDE");

  // The planet's chunks load in the first seconds (far longer on a loaded
  // host); from then on every frame is the same, and so must the memory be.
  // The client's frame-rate line marks every two seconds of its engine's
  // clock: the memory is read at each, settles once ten seconds of it (and
  // thirty in all) added less than 1 %, and sixty seconds later it is within
  // a tenth of what it was then.
  env.set("QUARN_FPS_LOG", "1");
  constexpr std::string_view kMark = "[perf] FPS ";
  constexpr std::size_t kSettleMarks = 15, kCalmMarks = 5, kWindowMarks = 30;
  std::vector<std::size_t> resident;  // at each mark
  std::size_t scanned = 0;
  std::optional<std::size_t> settled_at;
  std::string output;
  testing::run_client_watching(
      {QUARN_BINARY},
      [&](pid_t pid, const std::string& out) {
        if (!testing::process_running(pid)) return true;
        for (std::size_t at; (at = out.find(kMark, scanned)) != std::string::npos;) {
          scanned = at + kMark.size();
          resident.push_back(testing::resident_bytes(pid));
          const std::size_t n = resident.size();
          if (!settled_at && n >= kSettleMarks &&
              static_cast<double>(resident[n - 1]) < 1.01 * static_cast<double>(resident[n - 1 - kCalmMarks])) {
            settled_at = n - 1;
          }
        }
        return settled_at && resident.size() > *settled_at + kWindowMarks;
      },
      output, 600s, dir.path());
  ASSERT_NE(output.find("[asset] filesystem"), std::string::npos) << output;
  ASSERT_FALSE(resident.empty()) << "hung: no frame-rate line\n" << output;
  ASSERT_TRUE(settled_at) << "hung: the memory never settled: " << (resident.front() >> 20) << " MB to "
                          << (resident.back() >> 20) << " MB over " << 2 * resident.size() << " s\n"
                          << output;
  ASSERT_GT(resident.size(), *settled_at + kWindowMarks) << "the client ended early\n" << output;
  const std::size_t settled = resident[*settled_at], later = resident[*settled_at + kWindowMarks];
  RecordProperty("settled_after_engine_s", std::to_string(2 * (*settled_at + 1)));
  EXPECT_LT(static_cast<double>(later), 1.10 * static_cast<double>(settled))
      << "resident memory grew from " << (settled >> 20) << " MB to " << (later >> 20) << " MB in "
      << 2 * kWindowMarks << " s of the engine's clock";
}

}  // namespace
}  // namespace quarn::game
