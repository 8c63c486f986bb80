/*
 * Checks the overlay text and its helpers without an engine app: the tests fill a diagnostics
 * store by hand, call the formatting functions and compare whole lines. Since the comparisons
 * include the padding, a change of column width or precision in the formatter shows up here.
 */
#include "dev/stats/stats_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quarn::plugins::stats {
namespace {

// A final line break adds no empty last element, while an empty line in the middle is kept; the
// domain table's blank line relies on that.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    out.push_back(text.substr(pos, nl - pos));
    // Without a further line break the position moves to the end, which stops the loop after the
    // last piece.
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

TEST(StatsText, FormatBytesInDecimalUnits) {
  struct Case {
    double bytes;
    const char* text;
  };
  // The cases sit on both sides of the unit limits; 999999 shows that rounding does not move a
  // value up to the next unit.
  for (const Case& c : {Case{999, "999 B"}, Case{1000, "1 KB"}, Case{999999, "1000 KB"}, Case{1e6, "1.0 MB"},
                        Case{1e9, "1.00 GB"}, Case{0, "0 B"}, Case{1234567, "1.2 MB"}}) {
    EXPECT_EQ(format_bytes(c.bytes), c.text) << c.bytes;
  }
}

TEST(StatsText, FirstFrameWithoutMeasurementsOrDomains) {
  const engine::DiagnosticsStore store;
  const std::string text = stats_text(store, ProcStats{}, nullptr);
  // The store has no registered diagnostics at all, so this also covers lookups of unknown paths.
  EXPECT_EQ(text, "FPS     0   frame  0.00 ms\nRAM   0.00 GiB   CPU   0%\nentities        0\n");
  const DomainList none;
  EXPECT_EQ(lines_of(stats_text(store, ProcStats{}, &none)).size(), 3u) << "no header without domains";
}

TEST(StatsText, SmoothedFrameFiguresLatestCountsAndProcess) {
  engine::DiagnosticsStore store;
  // A factor of 0.5 makes the smoothed value easy to check by hand: 50 + 0.5 * (70 - 50) = 60.
  store.register_diagnostic("fps", 120, 0.5);
  store.register_diagnostic("frame_time", 120, 0.5);
  store.register_diagnostic("entity_count");
  store.add("fps", 50.0);
  store.add("fps", 70.0);  // smoothed: 60
  store.add("frame_time", 16.666);
  store.add("entity_count", 1234.9);
  // 3 * 2^29 bytes are 1.5 GiB, and 200 % of one core over eight cores is 25 %.
  ProcStats proc{3ull << 29, whole_machine_cpu(200.0, 8.0f)};
  const auto lines = lines_of(stats_text(store, proc, nullptr));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "FPS    60   frame 16.67 ms");
  EXPECT_EQ(lines[1], "RAM   1.50 GiB   CPU  25%") << "two cores busy of eight";
  EXPECT_EQ(lines[2], "entities     1234");
  // The entity count is the latest value, not a smoothed one, so a single negative sample is
  // enough to show 0.
  store.add("entity_count", -5.0);
  EXPECT_EQ(lines_of(stats_text(store, proc, nullptr))[2], "entities        0");
}

TEST(StatsText, CpuShareOfTheWholeMachine) {
  struct Case {
    double one_core;
    float cpus;
    float share;
  };
  // 900 / 8 is 112.5 and is cut to 100; zero cores count as one; a negative share and NaN both
  // give 0.
  for (const Case& c : {Case{200, 8, 25}, Case{900, 8, 100}, Case{50, 1, 50}, Case{50, 0, 50}, Case{-3, 4, 0},
                        Case{NAN, 4, 0}}) {
    EXPECT_FLOAT_EQ(whole_machine_cpu(c.one_core, c.cpus), c.share) << c.one_core << " / " << c.cpus;
  }
}

TEST(StatsText, DomainRowsAndTheirTotal) {
  engine::DiagnosticsStore store;
  DomainList list;
  // Registers the three paths before adding samples, then lists the domain, so that stats_text
  // finds the values through the same paths.
  auto add = [&](const std::string& name, double count, double ram, double vram) {
    const DomainPaths p{"domain/" + name + "/count", "domain/" + name + "/ram", "domain/" + name + "/vram"};
    for (const std::string* path : {&p.count, &p.ram, &p.vram}) store.register_diagnostic(*path);
    store.add(p.count, count);
    store.add(p.ram, ram);
    store.add(p.vram, vram);
    list.domains.push_back({name, p});
  };
  add("units", 123, 1234567, 0);
  const auto lines = lines_of(stats_text(store, ProcStats{}, &list));
  // Three fixed lines, the blank one, the header, one domain and the total make seven.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "  domain          N        RAM       VRAM");
  EXPECT_EQ(lines[5], "  units           123     1.2 MB        0 B");
  // 2 for the indent, 12 + 1 for the name, 6 for the count and twice 2 + 9 for the sizes make 43.
  EXPECT_EQ(lines[5].size(), 43u);
  EXPECT_EQ(lines[6], "  = tracciato             1.2 MB        0 B");

  // The name has 18 characters, six more than its column, so this row's other columns move right
  // by six while the total row stays put. The RAM total of 2001234567 bytes still rounds to 2.00
  // GB.
  add("a_very_long_domain", 5, 2e9, 3000);  // the name column is a minimum width
  const auto more = lines_of(stats_text(store, ProcStats{}, &list));
  ASSERT_EQ(more.size(), 8u);
  EXPECT_EQ(more[6], "  a_very_long_domain      5    2.00 GB       3 KB");
  EXPECT_EQ(more[7], "  = tracciato            2.00 GB       3 KB");
}

}  // namespace
}  // namespace quarn::plugins::stats
