/*
 * Measures the processor cores and memory this process may use, and turns them, with the GPU's
 * name and type, into a log line and a recommended graphics preset. measure_hw_info reads the
 * Linux sources and hands their text to cores_from and ram_gb_from_meminfo, which do no I/O and so
 * can be tested with plain strings. It leaves the three GPU texts empty, so the caller has to fill
 * them before recommended_preset can judge the adapter. Sources that can't be read give fallback
 * values instead of errors.
 */
#include "world/graphics/hw_info.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "quarn/protocol/text.hpp"

namespace quarn::plugins::graphics {

std::string_view device_type_name(engine::render::DeviceType type) {
  using engine::render::DeviceType;
  switch (type) {
    case DeviceType::IntegratedGpu: return "IntegratedGpu";
    case DeviceType::DiscreteGpu: return "DiscreteGpu";
    case DeviceType::VirtualGpu: return "VirtualGpu";
    case DeviceType::Cpu: return "Cpu";
    case DeviceType::Other: break;
  }
  return "Other";
}

namespace {

// Accepts only text that is a number from end to end: an empty string, a sign, trailing characters
// or a value beyond 64 bits all give nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::string> read_small_file(const char* path) {
  std::ifstream f(path);
  if (!f) return std::nullopt;
  // Reads into a fixed 64 KiB buffer instead of asking for the file size, which files under /proc
  // report as zero. A short read sets the stream's fail bit, but gcount still holds the bytes
  // received; longer files are cut off.
  std::string text(64 * 1024, '\0');
  f.read(text.data(), std::streamsize(text.size()));
  text.resize(std::size_t(f.gcount()));
  return text;
}

}  // namespace

std::size_t cores_from(std::optional<std::size_t> affinity, std::optional<std::string_view> cpu_max) {
  std::optional<std::size_t> limit;
  if (cpu_max) {
    const std::string_view t = protocol::trim_white(*cpu_max);
    const auto space = t.find(' ');
    // A quota of "max" means no limit, so limit stays empty and the affinity count decides alone.
    if (space != std::string_view::npos && t.substr(0, space) != "max") {
      const auto quota = parse_u64(t.substr(0, space));
      const auto period = parse_u64(protocol::trim_white(t.substr(space + 1)));
      if (quota && period && *period > 0 && *quota > 0) {
        // Rounds up, so a partial core counts as one: "250000 100000" gives 349999 / 100000 = 3.
        limit = std::size_t(std::max<std::uint64_t>(1, (*quota + *period - 1) / *period));
      }
    }
  }
  if (affinity && *affinity > 0) return limit ? std::min(*affinity, *limit) : *affinity;
  return limit ? *limit : 2;
}

float ram_gb_from_meminfo(std::string_view meminfo) {
  std::size_t pos = 0;
  while (pos < meminfo.size()) {
    std::size_t end = meminfo.find('\n', pos);
    if (end == std::string_view::npos) end = meminfo.size();
    std::string_view line = meminfo.substr(pos, end - pos);
    pos = end + 1;
    if (!line.starts_with("MemTotal:")) continue;
    // Skips the nine characters of "MemTotal:", then strips the padding and the unit, since
    // parse_u64 rejects anything but digits.
    line = protocol::trim_white(line.substr(9));
    if (line.ends_with("kB")) line = protocol::trim_white(line.substr(0, line.size() - 2));
    if (auto kb = parse_u64(line)) return float(double(*kb) * 1024.0 / 1073741824.0);
    return 0.0f;
  }
  return 0.0f;
}

HwInfo measure_hw_info() {
  HwInfo hw;
  std::optional<std::size_t> affinity;
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 asks for the calling thread's own mask. If the call fails, affinity stays empty and
  // cores_from relies on the cgroup limit or its default.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) affinity = std::size_t(CPU_COUNT(&set));
  const auto cpu_max = read_small_file("/sys/fs/cgroup/cpu.max");
  hw.cores = cores_from(affinity, cpu_max ? std::optional<std::string_view>(*cpu_max) : std::nullopt);
  if (auto meminfo = read_small_file("/proc/meminfo")) hw.ram_gb = ram_gb_from_meminfo(*meminfo);
  return hw;
}

std::string hardware_line(const HwInfo& hw) {
  auto or_q = [](const std::string& s) { return s.empty() ? std::string("?") : s; };
  return fmt::format("{} ({}, {}) · {} core · {:.0f} GB RAM", or_q(hw.gpu), or_q(hw.kind), or_q(hw.backend), hw.cores,
                     hw.ram_gb);
}

net::GraphicsPreset recommended_preset(const HwInfo& hw) {
  using P = net::GraphicsPreset;
  const std::string gpu = protocol::ascii_lower(hw.gpu);
  const std::string kind = protocol::ascii_lower(hw.kind);
  // Matches substrings of the lowercased adapter name, so the word lists must be lowercase too.
  auto has = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return gpu.find(w) != std::string::npos; });
  };
  P candidate;
  // The order of the tests matters. A missing name gives Medium before the type is looked at, and
  // the Ultra list must come before the High list: "rx 6800" would otherwise match the shorter "rx
  // 6", and "rtx 3080" would match "rtx 30".
  if (gpu.empty()) {
    candidate = P::Medium;
  } else if (kind.find("cpu") != std::string::npos) {
    candidate = P::Potato;
  } else if (gpu.size() >= 7 && gpu.starts_with("apple m")) {
    candidate = has({"max", "ultra"}) ? P::High : P::Medium;
  } else if (kind.find("integrated") != std::string::npos) {
    candidate = has({"uhd", "hd graphics", "gma"}) ? P::Potato : P::Low;
  } else if (has({"rtx 50", "rtx 40", "rtx 4090", "rtx 3080", "rtx 3090", "rx 9", "rx 7", "rx 6900", "rx 6800"})) {
    candidate = P::Ultra;
  } else if (has({"rtx 30", "rtx 20", "gtx 16", "gtx 10", "rx 6", "rx 5", "arc a"})) {
    candidate = P::High;
  } else {
    candidate = P::Medium;
  }
  // Picks the weaker preset by enum value, which relies on GraphicsPreset being declared from
  // weakest to strongest.
  auto lower = [](P a, P b) { return static_cast<std::uint8_t>(a) < static_cast<std::uint8_t>(b) ? a : b; };
  // Memory and cores can only lower the GPU's choice. An RTX 4070 starts at Ultra; 16 GB is below
  // 25 and caps it at High, and 6 cores would cap it at Medium. A memory of 0 means unknown and
  // sets no cap, while cores has no such value: its default of 2 leads to Potato.
  if (hw.ram_gb > 0.0f) {
    if (hw.ram_gb < 5.0f) candidate = lower(candidate, P::Potato);
    else if (hw.ram_gb < 9.0f) candidate = lower(candidate, P::Low);
    else if (hw.ram_gb < 13.0f) candidate = lower(candidate, P::Medium);
    else if (hw.ram_gb < 25.0f) candidate = lower(candidate, P::High);
  }
  if (hw.cores <= 2) candidate = lower(candidate, P::Potato);
  else if (hw.cores <= 4) candidate = lower(candidate, P::Low);
  else if (hw.cores <= 7) candidate = lower(candidate, P::Medium);
  return candidate;
}

}  // namespace quarn::plugins::graphics
