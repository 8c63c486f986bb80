/*
 * Tests the parsing of the delay, the vector format and a whole automatic screenshot on a
 * synthetic planet. The app test steps a manual clock by 0.25 s per update, so the frame at which
 * the picture appears is fixed and does not depend on the machine's speed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "env_guard.hpp"
#include "planet_app.hpp"
#include "plugins/screenshot/screenshot_plugin.hpp"
#include "quarn/engine/time.hpp"
#include "test_dir.hpp"

namespace quarn::plugins::screenshot {
namespace {

TEST(AutoScreenshot, DelayAndVectorForms) {
  struct Case {
    std::string_view value;
    float delay;
  };
  // Text that is no number gives 6 s, including a number with a leading space, whereas numbers
  // below one second and NaN are raised to 1 s.
  for (const Case& c : {Case{"0.2", 1.0f}, Case{"abc", 6.0f}, Case{"30", 30.0f}, Case{"nan", 1.0f}, Case{"-5", 1.0f},
                        Case{"", 6.0f}, Case{" 3", 6.0f}}) {
    EXPECT_EQ(autoshot_delay(c.value), c.delay) << c.value;
  }
  EXPECT_EQ(debug_vec3({1, -2.5, 3}), "DVec3(1.0, -2.5, 3.0)");
  EXPECT_EQ(debug_vec3({0.1, 1e21, -0.0}), "DVec3(0.1, 1e+21, -0.0)");
}

TEST(AutoScreenshot, SavesTheFrameOnceAfterTheDelay) {
  core::TestDir dir;
  ASSERT_TRUE(testing::write_synthetic_planet(dir.path()));
  core::EnvGuard env;
  env.set("QUARN_AUTOSHOT", "0.2");
  // The plugin writes to a relative path, so the test works inside its own directory. The working
  // directory belongs to the whole process and is put back at the end.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    testing::PlanetApp p(dir.path() / "atlas", "42.5,11.8,20000", true, 96);
    p.app.add_plugins(ScreenshotPlugin{});
    p.app.insert_resource(engine::TimeUpdateStrategy::manual(0.25));
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 4; ++i) p.app.update();  // 0, 0.25, 0.5, 0.75 s
    EXPECT_FALSE(std::filesystem::exists("screenshots/auto.png")) << "not before one second";
    // These frames reach 1.0, 1.25 and 1.5 s. The requested 0.2 s counts as 1 s, so the picture is
    // due within them.
    for (int i = 0; i < 3; ++i) p.app.update();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::filesystem::exists("screenshots/auto.png"));
    EXPECT_NE(log.find("autoshot: cam pos DVec3("), std::string::npos) << log;
    EXPECT_NE(log.find("alt=20000 tilt=0.00 visibili="), std::string::npos) << log;
    // With the file removed, a second save during the next three frames would show up as a new
    // one.
    std::filesystem::remove("screenshots/auto.png");
    for (int i = 0; i < 3; ++i) p.app.update();
    EXPECT_FALSE(std::filesystem::exists("screenshots/auto.png")) << "once per run";
  }
  std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace quarn::plugins::screenshot
