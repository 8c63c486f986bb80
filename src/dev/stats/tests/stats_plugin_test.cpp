/*
 * Runs the statistics plugin inside a minimal engine app and checks what reaches the world: the
 * panel's visibility, its text, the domain list, the samples and the log on stderr. Time advances
 * by a fixed manual step per update, so the expected figures don't depend on the machine's speed.
 * Messages are written before an update and their effect is read after it.
 */
#include "dev/stats/stats_plugin.hpp"

#include <gtest/gtest.h>

#include "env_guard.hpp"
#include "shared/console_types.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/ui/text.hpp"

namespace quarn::plugins::stats {
namespace {


// The time strategy replaces the real clock; tests that need a sampling or logging period to pass
// choose a larger step.
void make_app(engine::App& app, double step = 0.1) {
  app.add_plugins(engine::MinimalPlugins{});
  app.insert_resource(engine::TimeUpdateStrategy::manual(step));
}

// Returns the first match; the placeholder differs from the empty text of a hidden panel, so a
// missing entity can't pass for one.
std::string overlay_text(engine::World& w) {
  for (auto [text, tag] : w.query<engine::ui::Text, StatsText>()) return text.value;
  return "(no text)";
}

// Without a root this returns Inherited, so the first check for Hidden in the toggle test also
// proves that the panel exists.
engine::Visibility root_visibility(engine::World& w) {
  for (auto [vis, tag] : w.query<engine::Visibility, StatsRoot>()) return vis;
  return engine::Visibility::Inherited;
}

// All messages are queued before the next update, so that one frame sees them together.
void send_stats(engine::App& app, int times) {
  for (int i = 0; i < times; ++i) engine::write_message(app.world(), StatsToggle{});
}

TEST(StatsPlugin, StatsCommandTogglesThePanelOnTheSameFrame) {
  engine::App app;
  make_app(app);
  app.add_plugins(StatsPlugin{});
  app.update();
  EXPECT_EQ(root_visibility(app.world()), engine::Visibility::Hidden);
  // While the panel is hidden its text stays empty; the "FPS " prefix appears in the update that
  // shows it.
  EXPECT_EQ(overlay_text(app.world()), "");
  send_stats(app, 1);
  app.update();
  EXPECT_EQ(root_visibility(app.world()), engine::Visibility::Inherited);
  EXPECT_EQ(overlay_text(app.world()).rfind("FPS ", 0), 0u) << overlay_text(app.world());
  send_stats(app, 2);  // two in one frame cancel out
  app.update();
  EXPECT_EQ(root_visibility(app.world()), engine::Visibility::Inherited);
  send_stats(app, 1);
  app.update();
  EXPECT_EQ(root_visibility(app.world()), engine::Visibility::Hidden);
}

TEST(StatsPlugin, DomainsRegisteredBeforeThePluginAreListedOnceInOrder) {
  engine::App app;
  make_app(app);
  const DomainPaths units = register_stats_domain(app, "units");
  register_stats_domain(app, "veins");
  auto& store = app.world().resource_mut<engine::DiagnosticsStore>();
  // This one sample is the marker for the history check further down.
  store.add(units.count, 42.0);
  // A second registration returns the same paths and keeps the history.
  const DomainPaths again = register_stats_domain(app, "units");
  EXPECT_EQ(again.count, "domain/units/count");
  EXPECT_EQ(again.vram, "domain/units/vram");
  app.add_plugins(StatsPlugin{});
  // Registering after the plugin was added must append to the same list, not start a new one.
  register_stats_domain(app, "trees");
  const auto& list = app.world().resource<DomainList>().domains;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "units");
  EXPECT_EQ(list[1].name, "veins");
  EXPECT_EQ(list[2].name, "trees");
  const engine::Diagnostic* count = app.world().resource<engine::DiagnosticsStore>().get(units.count);
  ASSERT_NE(count, nullptr);
  // A size of 1 shows that neither the second registration nor adding the plugin dropped the
  // sample or added another.
  EXPECT_EQ(count->history().size(), 1u);
  EXPECT_EQ(count->max_history(), 120u);
  EXPECT_DOUBLE_EQ(count->smoothing_factor(), 2.0 / 21.0);

  send_stats(app, 1);
  app.update();
  const std::string text = overlay_text(app.world());
  // The name is padded to 12 characters, then come a space and the count right-aligned in 6, which
  // makes 12 spaces between "units" and "42".
  EXPECT_NE(text.find("  units            42"), std::string::npos) << text;
  EXPECT_LT(text.find("units"), text.find("veins"));
  EXPECT_LT(text.find("veins"), text.find("trees"));
}

TEST(StatsPlugin, ProcessAndEntitiesAreSampled) {
  engine::App app;
  make_app(app, 0.3);
  app.add_plugins(StatsPlugin{});
  EXPECT_GE(app.world().resource<ProcSampler>().cpus, 1.0f);
  // The first update advances no time, so four updates at 0.3 s reach 0.9 s, past the 0.5 s
  // between process samples.
  for (int i = 0; i < 4; ++i) app.update();
  // The bound is 1 MiB, low enough for any real process yet above the default of 0.
  EXPECT_GT(app.world().resource<ProcStats>().ram_bytes, 1u << 20);
  const auto entities = app.world().resource<engine::DiagnosticsStore>().value("entity_count");
  ASSERT_TRUE(entities);
  EXPECT_GE(*entities, 2.0) << "the panel and its text";
}

TEST(StatsPlugin, FpsLogFollowsTheVariable) {
  struct Case {
    std::optional<std::string> value;
    std::size_t lines;
  };
  // Unset, empty and exactly "0" turn the log off; "00" turns it on, so the value is compared as
  // text and not parsed as a number.
  for (const Case& c : {Case{std::nullopt, 0}, Case{"", 0}, Case{"0", 0}, Case{"1", 2}, Case{"00", 2}}) {
    // A new guard per case keeps one case's variable from reaching the next.
    core::EnvGuard env;
    if (c.value) env.set("QUARN_FPS_LOG", *c.value);
    else env.unset("QUARN_FPS_LOG");
    EXPECT_EQ(fps_log_on(c.value), c.lines > 0);
    engine::App app;
    make_app(app, 0.25);
    app.add_plugins(StatsPlugin{});
    ::testing::internal::CaptureStderr();
    // 19 updates of 0.25 s make 4.5 s because the first one advances no time.
    for (int i = 0; i < 19; ++i) app.update();  // 4.5 s
    const std::string log = ::testing::internal::GetCapturedStderr();
    std::size_t n = 0;
    // The first search asks for the full figures, 1 / 0.25 s = 4.0 FPS and 250 ms; the following
    // ones count further lines by their prefix alone.
    for (std::size_t p = log.find("[perf] FPS 4.0  frame 250.00 ms"); p != std::string::npos;
         p = log.find("[perf] FPS", p + 1)) {
      ++n;
    }
    EXPECT_EQ(n, c.lines) << c.value.value_or("(unset)") << "\n" << log;
  }
  // A lone 0xff byte is not valid UTF-8, and such a value leaves the log off.
  EXPECT_FALSE(fps_log_on(std::string_view("\xff")));
}

}  // namespace
}  // namespace quarn::plugins::stats
