#pragma once
// StatsPlugin: the developer's statistics overlay. "/stats" shows or hides a
// small panel with the frame rate, the process's memory and CPU, the live
// entities and the registered domains (register_stats_domain, which works
// before this plugin is added); QUARN_FPS_LOG (set, not empty, not "0") logs
// the frame rate every 2 s. The process is sampled from /proc every 0.5 s.

#include <optional>
#include <string_view>

#include "dev/stats/stats_text.hpp"
#include "kit/stats/stats_types.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/process_stats.hpp"

namespace quarn::plugins::stats {

struct StatsOverlay {
  bool visible = false;
};

// What sample_process needs between samples.
struct ProcSampler {
  std::optional<engine::ProcessSample> last;
  float cpus = 1.0f;  // CPUs this process may run on
  double ticks_per_second = 100.0;
};

struct StatsRoot {};
struct StatsText {};

// QUARN_FPS_LOG's rule: on when set, valid text, not empty and not exactly "0".
bool fps_log_on(std::optional<std::string_view> value);

struct StatsPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::stats
