#pragma once
// The statistics overlay's text: frame rate and time, process memory and CPU,
// live entities, then one row per registered domain and their total.

#include <cstdint>
#include <string>

#include "kit/stats/stats_types.hpp"
#include "quarn/engine/diagnostics.hpp"

namespace quarn::plugins::stats {

// The last process sample (written every 0.5 s).
struct ProcStats {
  std::uint64_t ram_bytes = 0;  // resident memory
  float cpu_percent = 0.0f;     // share of the whole machine, 0..100
};

// Decimal units: "999 B", "1 KB", "1.0 MB", "1.00 GB".
std::string format_bytes(double bytes);

// CPU use in percent of one core spread over `cpus`, at most 100 (NaN gives 0).
float whole_machine_cpu(double one_core_percent, float cpus);

// Every line ends with a line break; the domain table only when `domains`
// holds some. Absent diagnostics read as 0.
std::string stats_text(const engine::DiagnosticsStore& store, const ProcStats& proc, const DomainList* domains);

}  // namespace quarn::plugins::stats
