/*
 * Checks the debugging probe that describes the terrain at a latitude and longitude as lines of
 * text. The first tests call terrain_probe_lines directly, on an empty folder and on a synthetic
 * planet. The last starts the whole app with the point in an environment variable, waits for the
 * background job and looks for the same lines on stderr.
 */
#include "world/planet/terrain_probe.hpp"

#include <gtest/gtest.h>

#include "env_guard.hpp"
#include "planet_app.hpp"
#include "test_app.hpp"
#include "test_dir.hpp"
#include "world/planet/planet_plugin.hpp"
#include "quarn/core/file_io.hpp"

namespace quarn::plugins::planet {
namespace {

TEST(TerrainProbe, MalformedPointsPrintNothing) {
  core::TestDir dir;
  const PlanetSources sources = PlanetSources::from_dir(dir.path());
  // Wrong separator, missing longitude, a third number, a non-number, an empty string and a lone
  // comma: each must give no lines at all, not a partial answer.
  for (std::string_view point : {"45.5;12", "45.5", "1,2,3", "x,12", "", ","}) {
    EXPECT_TRUE(terrain_probe_lines(point, sources).empty()) << point;
  }
  ::testing::internal::CaptureStderr();
  const auto lines = terrain_probe_lines(" 45.5 , 12 ", sources);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(lines.size(), 2u) << "no river index: the point and the note";
  // rfind with position 0 can only match at the start, so this is a prefix test. The spaces of the
  // input are gone from the printed point.
  EXPECT_EQ(lines[0].rfind("[probe] 45.5,12 → face ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "[probe] niente indice fiumi\n");
}

TEST(TerrainProbe, RiversAndGridsByLevel) {
  core::TestDir dir;
  ASSERT_TRUE(testing::write_synthetic_planet(dir.path()));
  const PlanetSources sources = PlanetSources::from_dir(dir.path() / "atlas");
  ::testing::internal::CaptureStderr();
  const auto lines = terrain_probe_lines("42.5,12.5", sources);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(lines.size(), 1u + 6u + 3u) << "the point, a river line per level 5-10, a sample line per level 8-10";
  EXPECT_EQ(lines[1].rfind("[probe] L5 (", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("  più vicino: "), std::string::npos);
  // Sample lines follow the river line of their level: after the point come L5, L6, L7 and L8 at
  // indices 1 to 4, so index 5 is the sample of level 8.
  EXPECT_EQ(lines[5].rfind("[probe]   campione (", 0), 0u) << lines[5];
  EXPECT_NE(lines[5].find(" m, classe "), std::string::npos);
  EXPECT_NE(lines[5].find(" game vs terreno "), std::string::npos);
  for (const std::string& l : lines) EXPECT_EQ(l.back(), '\n');
}

}  // namespace
}  // namespace quarn::plugins::planet

namespace quarn::plugins::planet {
namespace {

TEST(TerrainProbe, RunsFromStartUpOffTheFrame) {
  core::TestDir dir;
  core::EnvGuard env;
  // Set before the app is built, because the probe is started during start-up.
  env.set("QUARN_PROBE", "10,20");
  ::testing::internal::CaptureStderr();
  {
    testing::PlanetApp p(dir.path(), "10,20,20000", false);
    // Frames run until the probe's job has finished on the pool: dropping the
    // app earlier would cancel it, and a busy machine may take a while.
    const bool finished = engine::testing::update_until(p.app, [&] {
      const auto& tasks = p.app.world().resource<PlanetTasks>();
      // The handle is not valid until the job has been started, so validity is tested first.
      return tasks.probe.valid() && tasks.probe.is_finished();
    });
    EXPECT_TRUE(finished) << "the probe's job hung";
  }
  // Read only after the app's scope has closed, so output written while it shuts down is captured
  // too.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[probe] 10,20 → face "), std::string::npos) << err;
  EXPECT_NE(err.find("[probe] niente indice fiumi\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace quarn::plugins::planet
