/*
 * Turns diagnostics and a process sample into the fixed-width text of the statistics overlay.
 * stats_text reads the store by path, substitutes 0 for what is absent and appends line after line
 * to one string. Domain rows and the total share one row layout, so they stay aligned. The code
 * keeps no state between calls.
 */
#include "dev/stats/stats_text.hpp"

#include <fmt/format.h>

#include "quarn/core/saturate.hpp"

namespace quarn::plugins::stats {
namespace {

// The comparison is false for NaN as well as for zero and negatives, so those give 0 before the
// cast; 1234.9 gives 1234.
std::uint64_t as_count(double v) { return v > 0.0 ? core::saturating_cast<std::uint64_t>(v) : 0; }

// The widths are minimums: a name longer than 12 characters is kept whole and pushes its row to
// the right.
void row(std::string& out, std::string_view name, std::string_view count, double ram, double vram) {
  fmt::format_to(std::back_inserter(out), "  {:<12} {:>6}  {:>9}  {:>9}\n", name, count, format_bytes(ram),
                 format_bytes(vram));
}

}  // namespace

std::string format_bytes(double bytes) {
  // The unit is chosen before rounding, so 999999 stays in the KB branch and prints as "1000 KB".
  if (bytes >= 1e9) return fmt::format("{:.2f} GB", bytes / 1e9);
  if (bytes >= 1e6) return fmt::format("{:.1f} MB", bytes / 1e6);
  if (bytes >= 1e3) return fmt::format("{:.0f} KB", bytes / 1e3);
  return fmt::format("{:.0f} B", bytes);
}

float whole_machine_cpu(double one_core_percent, float cpus) {
  // A core count below 1, or NaN, is taken as 1, which avoids a division by zero; 200 % over 8
  // cores gives 25.
  const double share = one_core_percent / static_cast<double>(cpus >= 1.0f ? cpus : 1.0f);
  return static_cast<float>(core::clamp_finite(share, 0.0, 100.0));
}

std::string stats_text(const engine::DiagnosticsStore& store, const ProcStats& proc, const DomainList* domains) {
  const double fps = store.smoothed("fps").value_or(0.0);
  const double frame = store.smoothed("frame_time").value_or(0.0);
  const std::uint64_t entities = as_count(store.value("entity_count").value_or(0.0));
  std::string out = fmt::format("FPS {:>5.0f}   frame {:>5.2f} ms\n", fps, frame);
  fmt::format_to(std::back_inserter(out), "RAM {:>6.2f} GiB   CPU {:>3.0f}%\n",
                 static_cast<double>(proc.ram_bytes) / 1073741824.0, proc.cpu_percent);
  fmt::format_to(std::back_inserter(out), "entities {:>8}\n", entities);
  // A null list and an empty one both end the text after the three fixed lines.
  if (!domains || domains->domains.empty()) return out;
  out += "\n  domain          N        RAM       VRAM\n";
  double ram_total = 0.0, vram_total = 0.0;
  for (const DomainEntry& d : domains->domains) {
    const double ram = store.value(d.paths.ram).value_or(0.0);
    const double vram = store.value(d.paths.vram).value_or(0.0);
    // The totals add the raw byte values, not the rounded figures shown in the rows.
    ram_total += ram;
    vram_total += vram;
    row(out, d.name, std::to_string(as_count(store.value(d.paths.count).value_or(0.0))), ram, vram);
  }
  // The total has no count, but the empty text is still padded to its width and keeps the byte
  // columns in place.
  row(out, "= tracciato", "", ram_total, vram_total);
  return out;
}

}  // namespace quarn::plugins::stats
