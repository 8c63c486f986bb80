/*
 * Checks how tick durations become figures, texts and a summary per minute. summarize_ticks turns
 * two lists of milliseconds, job ticks and world steps, into one TickSummary, which the report and
 * warning texts are built from. TickLog collects the same durations as they happen and hands out a
 * summary when a minute is closed. Time is passed in by the caller, so the tests cross minutes
 * without waiting.
 */
#include "quarn/server/tick_stats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace quarn::server {
namespace {

using std::chrono::seconds;

TEST(TickStats, SummarizesDurationsByNearestRank) {
  std::vector<double> hundred(100);
  // The values 1 to 100 make rank and value equal, so the 99th percentile must be 99. The fixed
  // seed keeps the shuffle the same on each run.
  std::iota(hundred.begin(), hundred.end(), 1.0);
  std::shuffle(hundred.begin(), hundred.end(), std::mt19937(7));  // any order
  struct Case {
    const char* name;
    std::vector<double> jobs, world;
    TickSummary want;
  };
  // Nearest rank picks a recorded value and never averages. The four job ticks sort to 4, 100,
  // 100.5, 310: half of 4 is rank 2, giving 100, and 0.99 * 4 = 3.96 rounds up to rank 4, giving
  // 310.
  const std::vector<Case> cases = {
      {"nothing recorded", {}, {}, {}},
      {"one tick", {12.5}, {3.0}, {12.5, 12.5, 12.5, 1, 0, 3.0, 1, 0}},
      {"1 to 100 ms", hundred, {}, {50.0, 99.0, 100.0, 100, 0, 0.0, 0, 0}},
      // A tick of exactly its budget kept it; one just beyond did not.
      {"over budget", {100.0, 100.5, 4.0, 310.0}, {999.0, 1000.5}, {100.0, 310.0, 310.0, 4, 2, 1000.5, 2, 1}},
  };
  for (const Case& c : cases) {
    const TickSummary s = summarize_ticks(c.jobs, c.world);
    EXPECT_EQ(s.p50_ms, c.want.p50_ms) << c.name;
    EXPECT_EQ(s.p99_ms, c.want.p99_ms) << c.name;
    EXPECT_EQ(s.max_ms, c.want.max_ms) << c.name;
    EXPECT_EQ(s.ticks, c.want.ticks) << c.name;
    EXPECT_EQ(s.ticks_over, c.want.ticks_over) << c.name;
    EXPECT_EQ(s.world_max_ms, c.want.world_max_ms) << c.name;
    EXPECT_EQ(s.world_steps, c.want.world_steps) << c.name;
    EXPECT_EQ(s.world_over, c.want.world_over) << c.name;
  }
}

TEST(TickStats, ReportAndWarningTexts) {
  const TickSummary s = summarize_ticks(std::vector<double>{2.0, 4.3, 150.0}, std::vector<double>{18.6});
  EXPECT_EQ(tick_report_text(s), "tick lavori: p50 4.3 ms, p99 150.0 ms, max 150.0 ms su 3 tick; passo mondo: max 18.6 ms");
  EXPECT_EQ(tick_warning_text(s), "tick oltre il budget nell'ultimo minuto: 1 tick lavori su 3 oltre 100 ms, 0 passi "
                                  "mondo su 1 oltre 1000 ms");
  // With no duration over its budget there is no warning at all, not one with zeros in it.
  EXPECT_EQ(tick_warning_text(summarize_ticks(std::vector<double>{99.0}, std::vector<double>{})), std::nullopt);
}

// A minute closes once, then the next starts empty; the figures are the last
// minute's, or those so far before the first has ended.
TEST(TickStats, LogClosesEachMinuteOnce) {
  const std::chrono::steady_clock::time_point t0{};
  TickLog log(t0);
  log.record_jobs_tick(5.0);
  log.record_jobs_tick(120.0);
  log.record_world_step(20.0);
  EXPECT_EQ(log.close_minute(t0 + seconds(59)), std::nullopt);
  EXPECT_EQ(log.figures().ticks, 2u);
  const auto minute = log.close_minute(t0 + seconds(60));
  ASSERT_TRUE(minute);
  EXPECT_EQ(minute->ticks, 2u);
  EXPECT_EQ(minute->ticks_over, 1u);
  EXPECT_EQ(minute->max_ms, 120.0);
  EXPECT_EQ(minute->world_max_ms, 20.0);
  EXPECT_EQ(log.close_minute(t0 + seconds(61)), std::nullopt) << "the next minute has only begun";
  log.record_jobs_tick(1.0);
  EXPECT_EQ(log.figures().ticks, 2u) << "the last complete minute";
  // This minute holds the single tick recorded after the first close, so nothing was carried over.
  const auto next = log.close_minute(t0 + seconds(120));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->ticks, 1u);
  EXPECT_EQ(next->ticks_over, 0u);
  EXPECT_EQ(next->world_steps, 0u);
}

// Ticks beyond the durations kept per minute still count: memory stays
// bounded, the maximum and the ticks over budget stay true.
TEST(TickStats, LogKeepsBoundedDurationsAndCountsThemAll) {
  const std::chrono::steady_clock::time_point t0{};
  TickLog log(t0);
  for (std::size_t k = 0; k < kMaxJobsSamples; ++k) log.record_jobs_tick(1.0);
  // The list of kept durations is already full here. This tick still raises the count, the maximum
  // and the number over budget, while the percentile comes from the kept ones, which are all 1.0.
  log.record_jobs_tick(500.0);
  const auto minute = log.close_minute(t0 + seconds(60));
  ASSERT_TRUE(minute);
  EXPECT_EQ(minute->ticks, kMaxJobsSamples + 1);
  EXPECT_EQ(minute->ticks_over, 1u);
  EXPECT_EQ(minute->max_ms, 500.0);
  EXPECT_EQ(minute->p99_ms, 1.0);
}

}  // namespace
}  // namespace quarn::server
