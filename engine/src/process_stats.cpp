/*
 * Measures the memory and CPU time of the running process from Linux's /proc. sample_process reads
 * two small files, hands their text to the parsers and stamps the result with monotonic time.
 * cpu_percent then compares two such samples, using the tick rate from clock_ticks_per_second.
 * Unreadable or malformed data gives nullopt, not a partial sample.
 */
#include "quarn/engine/process_stats.hpp"

#include <sched.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "quarn/engine/time.hpp"

namespace quarn::engine {
namespace {

// Fields separated by single blanks; the n-th (0-based) as an unsigned number.
std::optional<std::uint64_t> field(std::string_view text, std::size_t n) {
  // Skips n blanks: in "10 20 30" with n = 1, pos becomes 3 and 20 is parsed. Two blanks in a row
  // enclose an empty field, which fails.
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n; ++i) {
    pos = text.find(' ', pos);
    if (pos == std::string_view::npos) return std::nullopt;
    ++pos;
  }
  std::uint64_t v = 0;
  const char* first = text.data() + pos;
  const char* last = text.data() + text.size();
  const auto r = std::from_chars(first, last, v);
  if (r.ec != std::errc() || r.ptr == first) return std::nullopt;
  // The number must fill its field, so "12x" is rejected instead of read as 12.
  if (r.ptr != last && *r.ptr != ' ' && *r.ptr != '\n') return std::nullopt;
  return v;
}

std::optional<std::string> read_small(const char* path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::string text;
  text.resize(4096);
  f.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the stream's fail state, yet gcount() still tells how much
  // arrived. Text past 4096 bytes is cut off.
  text.resize(static_cast<std::size_t>(f.gcount()));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::uint64_t> parse_statm_resident(std::string_view statm, std::uint64_t page_size) {
  const auto pages = field(statm, 1);
  if (!pages || page_size == 0) return std::nullopt;
  // Dividing first detects a product that would wrap around. For example, 250 pages of 4096 bytes
  // give 1024000.
  if (*pages > std::numeric_limits<std::uint64_t>::max() / page_size) return std::nullopt;
  return *pages * page_size;
}

std::optional<std::uint64_t> parse_stat_cpu_ticks(std::string_view stat) {
  // "pid (comm) state ppid ...": utime and stime are fields 14 and 15, that is
  // the 12th and 13th after the state, counted from the last ')'.
  const std::size_t close = stat.rfind(')');
  // substr throws when its start lies past the end, so text that stops at the ')' is refused here.
  if (close == std::string_view::npos || close + 2 > stat.size()) return std::nullopt;
  const std::string_view rest = stat.substr(close + 2);  // from the state on
  // Field 3, the state, has index 0 in rest, so field 14 has index 11.
  const auto utime = field(rest, 11);
  const auto stime = field(rest, 12);
  if (!utime || !stime) return std::nullopt;
  return *utime + *stime;
}

std::optional<ProcessSample> sample_process() {
  const auto statm = read_small("/proc/self/statm");
  const auto stat = read_small("/proc/self/stat");
  if (!statm || !stat) return std::nullopt;
  const long page = ::sysconf(_SC_PAGESIZE);
  const auto resident = parse_statm_resident(*statm, page > 0 ? static_cast<std::uint64_t>(page) : 4096);
  const auto ticks = parse_stat_cpu_ticks(*stat);
  if (!resident || !ticks) return std::nullopt;
  return ProcessSample{*resident, *ticks, monotonic_seconds()};
}

double cpu_percent(const ProcessSample& before, const ProcessSample& after, double ticks_per_second) {
  const double wall = after.time - before.time;
  // The negated comparisons also catch NaN. A tick count that went down would wrap in the unsigned
  // subtraction below.
  if (!(wall > 0.0) || !(ticks_per_second > 0.0) || after.cpu_ticks < before.cpu_ticks) return 0.0;
  // 50 ticks at 100 per second over 2 seconds are 0.5 / 2 * 100 = 25 percent. Several busy threads
  // can exceed 100.
  return static_cast<double>(after.cpu_ticks - before.cpu_ticks) / ticks_per_second / wall * 100.0;
}

double clock_ticks_per_second() {
  const long t = ::sysconf(_SC_CLK_TCK);
  return t > 0 ? static_cast<double>(t) : 100.0;
}

// Counts the CPUs the calling thread may run on, which can be fewer than the machine has.
std::optional<std::uint32_t> available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return std::nullopt;
  const int n = CPU_COUNT(&set);
  if (n <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

}  // namespace quarn::engine
