/*
 * Runs the click probe in a minimal app and checks both of its outputs, the ClickProbe resource
 * and the log lines on stderr. Messages are written straight into the world, so no console or
 * camera takes part. Stderr is captured before the first update and read back after the last one
 * whose lines matter. The first test covers the axes, message order and the running count; the
 * second covers input that has no usable direction.
 */
#include "dev/debug_ui/debug_ui_plugin.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "shared/console_types.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/message.hpp"

namespace quarn::plugins::debug_ui {
namespace {

using console::CoordsClicked;

TEST(ClickProbe, LogsEachPointInOrderAndKeepsTheLast) {
  engine::App app;
  app.add_plugins(engine::MinimalPlugins{});
  app.add_plugins(DebugUiPlugin{});
  struct Case {
    glm::dvec3 point;
    const char* line;
  };
  // The number in each line is the running count, so the position in this table matters: inserting
  // a case means renumbering those after it.
  const Case cases[] = {
      {{0, 0, 1}, "coords #1: 0.00000,0.00000"},
      {{1, 0, 0}, "coords #2: 0.00000,90.00000"},
      {{0, 0, -1}, "coords #3: 0.00000,180.00000"},
      {{-1, 0, 0}, "coords #4: 0.00000,-90.00000"},
      {{0, 1.0000001, 0}, "coords #5: 90.00000,0.00000"},
      {{0, -3, 0}, "coords #6: -90.00000,0.00000"},  // any non-zero length
  };
  ::testing::internal::CaptureStderr();
  // Two in one frame.
  engine::write_message(app.world(), CoordsClicked{cases[0].point});
  // Both messages wait for the same update, so the count goes to 2 at once and the longitude is
  // that of +x, 90.
  engine::write_message(app.world(), CoordsClicked{cases[1].point});
  app.update();
  EXPECT_EQ(app.world().resource<ClickProbe>().count, 2u);
  EXPECT_NEAR(app.world().resource<ClickProbe>().lon, 90.0, 1e-9) << "keeps the second";
  for (std::size_t i = 2; i < std::size(cases); ++i) {
    engine::write_message(app.world(), CoordsClicked{cases[i].point});
    app.update();
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  std::size_t at = 0;
  for (const Case& c : cases) {
    // Searching from the previous match makes the order count: a line logged too early would not
    // be found.
    const std::size_t found = log.find(c.line, at);
    EXPECT_NE(found, std::string::npos) << c.line << "\n" << log;
    if (found != std::string::npos) at = found;
  }
  EXPECT_NEAR(app.world().resource<ClickProbe>().lat, -90.0, 1e-9);

  // A frame without a click leaves the probe alone.
  app.update();
  EXPECT_EQ(app.world().resource<ClickProbe>().count, 6u);
}

TEST(ClickProbe, ZeroOrNonFiniteVectorsAreSkippedWithAWarning) {
  engine::App app;
  app.add_plugins(engine::MinimalPlugins{});
  app.add_plugins(DebugUiPlugin{});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  ::testing::internal::CaptureStderr();
  // Squaring 1e-320 underflows to zero, so its length can't be computed directly; divided by its
  // own largest component it becomes (1, 0, 0), hence longitude 90.
  for (const glm::dvec3& p : {glm::dvec3(0.0), glm::dvec3(nan, 0, 1), glm::dvec3(0, nan, 1), glm::dvec3(0, inf, 0), glm::dvec3(1e-320, 0, 0)}) {
    engine::write_message(app.world(), CoordsClicked{p});
  }
  app.update();
  const std::string log = ::testing::internal::GetCapturedStderr();
  const ClickProbe& probe = app.world().resource<ClickProbe>();
  // A denormal still has a direction; the other three are refused.
  EXPECT_EQ(probe.count, 1u) << log;
  EXPECT_TRUE(std::isfinite(probe.lat) && std::isfinite(probe.lon));
  EXPECT_NE(log.find("coords: punto non valido"), std::string::npos) << log;
  EXPECT_NE(log.find("coords #1: 0.00000,90.00000"), std::string::npos) << log;
  EXPECT_EQ(log.find("coords #2"), std::string::npos) << log;
}

}  // namespace
}  // namespace quarn::plugins::debug_ui
