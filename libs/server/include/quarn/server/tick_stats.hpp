#pragma once
// How the two timers of the world keep their budgets: the durations of the
// jobs ticks (100 ms each) and world steps (1 s each) of one minute, what
// the operators read of them every minute in the log, and what the staff's
// stats command shows.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarn::server {

inline constexpr double kJobsBudgetMs = 100.0;
inline constexpr double kWorldBudgetMs = 1000.0;
inline constexpr std::chrono::seconds kTickReportPeriod{60};
// Durations kept per minute: ten times what the timers run. Ticks beyond
// still count towards the maximum and the ticks over budget.
inline constexpr std::size_t kMaxJobsSamples = 6000;
inline constexpr std::size_t kMaxWorldSamples = 600;

struct TickSummary {
  double p50_ms = 0.0;
  double p99_ms = 0.0;
  double max_ms = 0.0;
  std::size_t ticks = 0;
  std::size_t ticks_over = 0;  // jobs ticks longer than their budget
  double world_max_ms = 0.0;
  std::size_t world_steps = 0;
  std::size_t world_over = 0;  // world steps longer than theirs
};

// The figures of a set of durations (milliseconds, any order); percentiles
// by nearest rank, all zero for no ticks.
TickSummary summarize_ticks(std::span<const double> jobs_ms, std::span<const double> world_ms);

// "tick lavori: p50 … ms, p99 … ms, max … ms su … tick; passo mondo: max … ms".
std::string tick_report_text(const TickSummary& s);
// The warning for ticks over their budget; none when every tick kept it.
std::optional<std::string> tick_warning_text(const TickSummary& s);

// The durations of the current minute and the figures of the last one. The
// timers record, the world tick closes the minute; one mutex, never held
// with another lock.
class TickLog {
 public:
  explicit TickLog(std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now());
  void record_jobs_tick(double ms);
  void record_world_step(double ms);
  // The figures of the minute that ended by `now`, once; then a new minute starts.
  std::optional<TickSummary> close_minute(std::chrono::steady_clock::time_point now);
  // The last complete minute's figures, or, before the first has ended, those so far.
  TickSummary figures() const;

 private:
  struct Window {
    std::vector<double> jobs, world;
    double jobs_max = 0.0, world_max = 0.0;
    std::size_t jobs_count = 0, jobs_over = 0, world_count = 0, world_over = 0;
  };
  static TickSummary summary_of(const Window& w);

  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point start_;
  Window current_;
  std::optional<TickSummary> last_;
};

}  // namespace quarn::server
