// The client left on the sign-in screen with the synthetic planet drawn behind
// it must not grow: the real executable under a virtual display, its resident
// memory read on the client's own clock until it stays flat for a minute.

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "env_guard.hpp"
#include "run_client.hpp"
#include "test_dir.hpp"
#include "quarn/worldgen/planet.hpp"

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
  // host, and in bursts); from then on every frame is the same, and so must
  // the memory be. The client's frame-rate line marks every two seconds of
  // its engine's clock: the memory is read at each, and some sixty seconds of
  // it must add less than 5 % (a leak of a few hundred KB a second never
  // does; loading that ends always does).
  env.set("QUARN_FPS_LOG", "1");
  constexpr std::string_view kMark = "[perf] FPS ";
  constexpr std::size_t kWindowMarks = 30;
  std::vector<std::size_t> resident;  // at each mark
  std::size_t scanned = 0;
  std::optional<std::size_t> calm_from;  // the mark that starts a calm window
  bool ended = false;
  std::string output;
  testing::run_client_watching(
      {QUARN_BINARY},
      [&](pid_t pid, const std::string& out) {
        ended = ended || !testing::process_running(pid);
        if (ended) return true;
        for (std::size_t at; !calm_from && (at = out.find(kMark, scanned)) != std::string::npos;) {
          scanned = at + kMark.size();
          resident.push_back(testing::resident_bytes(pid));
          const std::size_t n = resident.size();
          if (n > kWindowMarks &&
              static_cast<double>(resident[n - 1]) < 1.05 * static_cast<double>(resident[n - 1 - kWindowMarks])) {
            calm_from = n - 1 - kWindowMarks;
          }
        }
        return calm_from.has_value();
      },
      output, 600s, dir.path());
  ASSERT_NE(output.find("[asset] filesystem"), std::string::npos) << output;
  ASSERT_FALSE(ended) << "the client ended early\n" << output;
  ASSERT_FALSE(resident.empty()) << "hung: no frame-rate line\n" << output;
  ASSERT_TRUE(calm_from) << "resident memory kept growing, from " << (resident.front() >> 20) << " MB to "
                         << (resident.back() >> 20) << " MB over " << 2 * resident.size()
                         << " s of the engine's clock, never less than 5 % in " << 2 * kWindowMarks << " s\n"
                         << output;
  RecordProperty("calm_from_engine_s", std::to_string(2 * (*calm_from + 1)));
  RecordProperty("resident_mb", std::to_string(resident.back() >> 20));
}

}  // namespace
}  // namespace quarn::game
