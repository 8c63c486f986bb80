// The planet in the running game: the client executable under a virtual
// display (ctest runs the Display tests under xvfb-run, on lavapipe) with the
// validation layer on, started over a synthetic planet with a start view and
// the automatic screenshot. QUARN_TEST_SCREENSHOT_DIR keeps it as game_orbit.png.

#include <gtest/gtest.h>

#include <cstdlib>

#include "env_guard.hpp"
#include "planet_app.hpp"
#include "run_client.hpp"
#include "test_dir.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/engine/image.hpp"

namespace quarn::plugins::planet {
namespace {

using namespace std::chrono_literals;

TEST(DisplayPlanet, TheGameDrawsThePlanetFromOrbitWithSilentValidation) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  core::TestDir work;
  ASSERT_TRUE(testing::write_synthetic_planet(work.path() / "assets"));
  core::EnvGuard env;
  env.set("XDG_CONFIG_HOME", (work.path() / "config").string());
  env.set("QUARN_API_URL", "http://127.0.0.1:1");
  env.set("QUARN_NO_UPDATE_CHECK", "1");
  env.set("QUARN_VK_VALIDATION", "1");
  env.set("QUARN_START", "42.5,11.8,20000");
  env.set("QUARN_AUTOSHOT", "6");
  const std::filesystem::path shot = work.path() / "screenshots" / "auto.png";
  std::string output;
  const bool saved = quarn::testing::run_client_until(
      {QUARN_BINARY, "--windowed"},
      [&](const std::string& out) {
        return out.find("autoshot: cam pos") != std::string::npos && std::filesystem::exists(shot);
      },
      output, 120s, work.path());
  ASSERT_TRUE(saved) << output;
  EXPECT_NE(output.find("alt=20000 tilt=0.00 visibili="), std::string::npos) << output;
  EXPECT_EQ(output.find("vulkan:"), std::string::npos) << "the validation layer is silent\n" << output;
  EXPECT_EQ(output.find("validation layer not installed"), std::string::npos) << output;

  const auto bytes = core::read_file(shot);
  ASSERT_TRUE(bytes.ok());
  const auto image = engine::decode_image(*bytes);
  ASSERT_TRUE(image.ok()) << image.error().what();
  if (const char* keep = std::getenv("QUARN_TEST_SCREENSHOT_DIR")) {
    static_cast<void>(core::write_file_atomic(std::filesystem::path(keep) / "game_orbit.png", *bytes));
  }
  const std::uint32_t w = image->width, h = image->height;
  // Space in the corner; above the sign-in panel, the continent and the sea around it.
  const auto corner = image->pixel(3, 3).value_or(std::array<std::uint8_t, 4>{255, 255, 255, 255});
  EXPECT_LT(corner[0] + corner[1] + corner[2], 60);
  const auto land = image->pixel(w / 2, h * 3 / 10).value_or(std::array<std::uint8_t, 4>{});
  EXPECT_GT(land[1], land[0] + 20) << "green land";
  const auto sea = image->pixel(w / 2, h / 12).value_or(std::array<std::uint8_t, 4>{});
  EXPECT_GT(sea[2], sea[0] + 30) << "blue sea";
}

}  // namespace
}  // namespace quarn::plugins::planet
