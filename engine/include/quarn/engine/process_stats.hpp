#pragma once
// This process's resident memory and CPU time, from /proc/self, and the number
// of CPUs it may run on. Each read is one small file; the parsers are pure
// functions of the file's text. Any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarn::engine {

// Resident bytes from the text of /proc/self/statm (second field, in pages).
std::optional<std::uint64_t> parse_statm_resident(std::string_view statm, std::uint64_t page_size);
// utime + stime (clock ticks) from the text of /proc/self/stat; the command
// name in parentheses may hold spaces and parentheses of its own.
std::optional<std::uint64_t> parse_stat_cpu_ticks(std::string_view stat);

struct ProcessSample {
  std::uint64_t resident_bytes = 0;
  std::uint64_t cpu_ticks = 0;  // user + system time, in clock ticks
  double time = 0.0;            // monotonic seconds when it was read
};

// Nothing when /proc cannot be read.
std::optional<ProcessSample> sample_process();
// CPU use between two samples in percent of one core (200 for two full cores);
// 0 when no time passed or the ticks went back.
double cpu_percent(const ProcessSample& before, const ProcessSample& after, double ticks_per_second);
double clock_ticks_per_second();
// The CPUs this process may run on (its affinity mask); nothing when unreadable.
std::optional<std::uint32_t> available_cpus();

}  // namespace quarn::engine
