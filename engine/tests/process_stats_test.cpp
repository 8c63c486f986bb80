/*
 * Feeds literal text in the layout of Linux's /proc statm and stat files to the parsers, works out
 * CPU load from two hand-made samples, then samples the running test process itself. Malformed
 * text must come back as an empty result, not as zero.
 */
#include "quarn/engine/process_stats.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarn::engine {
namespace {

TEST(ProcessStats, ParsesStatmAndStat) {
  // The second field counts resident pages, so 678 pages of 4096 bytes are expected.
  EXPECT_EQ(parse_statm_resident("12345 678 90 1 0 2 0\n", 4096), 678u * 4096u);
  EXPECT_FALSE(parse_statm_resident("12345\n", 4096));
  EXPECT_FALSE(parse_statm_resident("12345 x 9\n", 4096));
  // The page count is the largest 64-bit value; multiplying it by 4096 would wrap.
  EXPECT_FALSE(parse_statm_resident("1 18446744073709551615 2\n", 4096)) << "no overflow";

  // utime 150 and stime 50 are fields 14 and 15; the name may hold ") " itself.
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 150 50 0 0 20 0 1 0 100 200 300\n";
  EXPECT_EQ(parse_stat_cpu_ticks("4242 (quarn)" + tail), 200u);
  EXPECT_EQ(parse_stat_cpu_ticks("4242 (a) b (c) d)" + tail), 200u);
  EXPECT_FALSE(parse_stat_cpu_ticks("4242 (quarn) S 1 2"));
  EXPECT_FALSE(parse_stat_cpu_ticks("no parenthesis at all"));
  EXPECT_FALSE(parse_stat_cpu_ticks(""));
}

TEST(ProcessStats, CpuPercentOfOneCore) {
  const ProcessSample a{0, 1000, 10.0};
  // 100 ticks at 100 per second are one CPU second, spent in half a second of wall time: 200%.
  EXPECT_DOUBLE_EQ(cpu_percent(a, {0, 1100, 10.5}, 100.0), 200.0) << "two full cores";
  EXPECT_DOUBLE_EQ(cpu_percent(a, {0, 1000, 11.0}, 100.0), 0.0);
  EXPECT_DOUBLE_EQ(cpu_percent(a, {0, 1100, 10.0}, 100.0), 0.0) << "no time passed";
  EXPECT_DOUBLE_EQ(cpu_percent(a, {0, 900, 11.0}, 100.0), 0.0) << "ticks never go back";
}

TEST(ProcessStats, ThisProcessCanBeSampled) {
  const auto s = sample_process();
  ASSERT_TRUE(s);
  EXPECT_GT(s->resident_bytes, 1u << 20);
  EXPECT_GE(available_cpus().value_or(0), 1u);
  EXPECT_GT(clock_ticks_per_second(), 0.0);
}

}  // namespace
}  // namespace quarn::engine
