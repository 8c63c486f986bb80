/*
 * Exercises the diagnostics store, first on its own and then fed by plugins inside a headless app.
 * A measurement is kept only if its name is registered and enabled and the value is finite. A kept
 * value joins a bounded history, which gives the latest value and the plain average, and also
 * moves a separately held smoothed value. The app tests use a fixed frame step, so the numbers the
 * plugins record can be predicted.
 */
#include "quarn/engine/diagnostics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_app.hpp"

namespace quarn::engine {
namespace {

TEST(Diagnostics, KeepOnlyRegisteredEnabledMeasurementsInABoundedHistory) {
  DiagnosticsStore store;
  EXPECT_FALSE(store.add("domain/units/count", 1.0));
  store.register_diagnostic("fps", 3);
  // Four values go into a history of three, so 10 drops out: the average is (20 + 30 + 40) / 3 =
  // 30, and the oldest time left is 20 / 10 = 2.
  for (double v : {10.0, 20.0, 30.0, 40.0}) EXPECT_TRUE(store.add("fps", v, v / 10));
  const Diagnostic* d = store.get("fps");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->history().size(), 3u);
  EXPECT_DOUBLE_EQ(*d->average(), 30.0);
  EXPECT_DOUBLE_EQ(*d->value(), 40.0);
  EXPECT_DOUBLE_EQ(d->history().front().time, 2.0);
  store.get_mut("fps")->enabled = false;
  EXPECT_FALSE(store.add("fps", 50.0));
  EXPECT_DOUBLE_EQ(*store.get("fps")->value(), 40.0);

  App app;
  testing::make_headless(app, 0.02);
  app.add_plugins(FrameTimeDiagnosticsPlugin{});
  app.update();
  app.update();
  // A step of 0.02 s gives 1 / 0.02 = 50 frames per second.
  EXPECT_NEAR(*app.world().resource<DiagnosticsStore>().get("fps")->value(), 50.0, 1e-9);
}

TEST(Diagnostics, SmoothedValueIsAMovingAverageWithItsOwnFactor) {
  DiagnosticsStore store;
  store.register_diagnostic("a", 120, 0.5);
  EXPECT_FALSE(store.smoothed("a")) << "nothing before the first measurement";
  EXPECT_FALSE(store.smoothed("missing"));
  store.add("a", 10.0);
  EXPECT_DOUBLE_EQ(*store.smoothed("a"), 10.0) << "the first one starts it";
  // With a factor of 0.5 each value closes half the gap: 10 + 0.5 * (20 - 10) = 15, then 15 + 0.5
  // * (20 - 15) = 17.5.
  store.add("a", 20.0);
  EXPECT_DOUBLE_EQ(*store.smoothed("a"), 15.0);
  store.add("a", 20.0);
  EXPECT_DOUBLE_EQ(*store.smoothed("a"), 17.5);
  store.add("a", std::numeric_limits<double>::quiet_NaN());
  store.add("a", std::numeric_limits<double>::infinity());
  EXPECT_DOUBLE_EQ(*store.smoothed("a"), 17.5) << "non-finite values are not kept";
  EXPECT_DOUBLE_EQ(*store.value("a"), 20.0);
  EXPECT_DOUBLE_EQ(*store.get("a")->average(), 50.0 / 3.0);

  // Factors that cannot smooth fall back to the default; defaults are 120 and 2/21.
  for (double bad : {0.0, -1.0, 1.5, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_DOUBLE_EQ(Diagnostic(10, bad).smoothing_factor(), 2.0 / 21.0) << bad;
  }
  EXPECT_EQ(Diagnostic().max_history(), 120u);
  // A history length of zero is raised to one.
  EXPECT_EQ(Diagnostic(0).max_history(), 1u);
}

TEST(Diagnostics, RegisteringANameAgainKeepsItsHistoryAndSettings) {
  DiagnosticsStore store;
  EXPECT_TRUE(store.register_diagnostic("domain/units/count", 5, 0.25));
  store.add("domain/units/count", 7.0);
  // The second call returns false and its 120 and 0.5 are dropped.
  EXPECT_FALSE(store.register_diagnostic("domain/units/count", 120, 0.5));
  const Diagnostic* d = store.get("domain/units/count");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->history().size(), 1u);
  EXPECT_EQ(d->max_history(), 5u);
  EXPECT_DOUBLE_EQ(d->smoothing_factor(), 0.25);
}

TEST(Diagnostics, FrameTimeAndEntityCountPluginsRecordEveryFrame) {
  App app;
  testing::make_headless(app, 0.02);
  app.add_plugins(FrameTimeDiagnosticsPlugin{}, EntityCountDiagnosticsPlugin{});
  const auto& store = app.world().resource<DiagnosticsStore>();
  EXPECT_DOUBLE_EQ(store.get("fps")->smoothing_factor(), 2.0 / 121.0);
  EXPECT_EQ(store.get("entity_count")->max_history(), 120u);
  for (int i = 0; i < 3; ++i) app.world().spawn();
  app.update();
  // The exact count holds only while the headless setup and both plugins add no entities of their
  // own.
  EXPECT_DOUBLE_EQ(*store.value("entity_count"), 3.0);
  app.world().spawn();
  app.update();
  EXPECT_DOUBLE_EQ(*store.value("entity_count"), 4.0);
  EXPECT_EQ(store.get("entity_count")->history().size(), 2u);
}

}  // namespace
}  // namespace quarn::engine
