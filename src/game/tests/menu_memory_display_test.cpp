// The client left on the sign-in screen with the synthetic planet drawn behind
// it must not grow: the real executable under a virtual display, its resident
// memory compared over two windows once the planet has loaded.

#include <gtest/gtest.h>

#include "env_guard.hpp"
#include "quarn/worldgen/planet.hpp"
#include "run_client.hpp"
#include "test_dir.hpp"

namespace quarn::game {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

  // The planet's chunks load in the first seconds (longer on a loaded host);
  // from then on every frame is the same, and so must the memory be: at 90 s
  // within a tenth of what it was at 30 s.
  constexpr auto kSettle = 30s, kWindow = 60s;
  const auto start = Clock::now();
  std::size_t settled = 0, later = 0;
  std::string output;
  testing::run_client_watching(
      {QUARN_BINARY},
      [&](pid_t pid, const std::string&) {
        if (!testing::process_running(pid)) return true;
        const auto now = Clock::now();
        if (settled == 0 && now - start > kSettle) settled = testing::resident_bytes(pid);
        if (settled != 0 && now - start > kSettle + kWindow) later = testing::resident_bytes(pid);
        return later != 0;
      },
      output, kSettle + kWindow + 30s, dir.path());
  ASSERT_NE(output.find("[asset] filesystem"), std::string::npos) << output;
  ASSERT_NE(settled, 0u) << output;
  ASSERT_NE(later, 0u) << "the client ended early\n" << output;
  EXPECT_LT(static_cast<double>(later), 1.10 * static_cast<double>(settled))
      << "resident memory grew from " << (settled >> 20) << " MB to " << (later >> 20) << " MB in "
      << kWindow.count() << " s";
}

}  // namespace
}  // namespace quarn::game
