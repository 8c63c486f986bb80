/*
 * Turns step durations in milliseconds into the figures and texts of the tick report. TickLog
 * gathers the current window under its mutex, close_minute turns it into a summary and starts a
 * new one, and the text functions format such a summary. Only a limited number of durations is
 * kept per window, while counts and maxima cover all that were recorded.
 */
#include "quarn/server/tick_stats.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace quarn::server {
namespace {

// Nearest rank of a sorted, non-empty list.
double percentile(const std::vector<double>& sorted, double q) {
  // With ten samples, q 0.50 gives rank 5, index 4, and q 0.99 gives ceil(9.9) = 10, index 9. The
  // lower bound of 1 keeps q = 0 from reaching below index 0.
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

TickSummary summarize_ticks(std::span<const double> jobs_ms, std::span<const double> world_ms) {
  TickSummary s;
  s.ticks = jobs_ms.size();
  s.world_steps = world_ms.size();
  // percentile and back() need at least one sample; without any, these figures keep their
  // defaults.
  if (!jobs_ms.empty()) {
    std::vector<double> sorted(jobs_ms.begin(), jobs_ms.end());
    std::sort(sorted.begin(), sorted.end());
    s.p50_ms = percentile(sorted, 0.50);
    s.p99_ms = percentile(sorted, 0.99);
    s.max_ms = sorted.back();
    s.ticks_over = static_cast<std::size_t>(std::count_if(sorted.begin(), sorted.end(), [](double ms) { return ms > kJobsBudgetMs; }));
  }
  for (const double ms : world_ms) {
    s.world_max_ms = std::max(s.world_max_ms, ms);
    if (ms > kWorldBudgetMs) ++s.world_over;
  }
  return s;
}

std::string tick_report_text(const TickSummary& s) {
  return fmt::format("tick lavori: p50 {:.1f} ms, p99 {:.1f} ms, max {:.1f} ms su {} tick; passo mondo: max {:.1f} ms",
                     s.p50_ms, s.p99_ms, s.max_ms, s.ticks, s.world_max_ms);
}

std::optional<std::string> tick_warning_text(const TickSummary& s) {
  if (s.ticks_over == 0 && s.world_over == 0) return std::nullopt;
  return fmt::format("tick oltre il budget nell'ultimo minuto: {} tick lavori su {} oltre {:.0f} ms, {} passi mondo su {} oltre {:.0f} ms",
                     s.ticks_over, s.ticks, kJobsBudgetMs, s.world_over, s.world_steps, kWorldBudgetMs);
}

TickLog::TickLog(std::chrono::steady_clock::time_point start) : start_(start) {}

void TickLog::record_jobs_tick(double ms) {
  std::lock_guard lock(mutex_);
  ++current_.jobs_count;
  current_.jobs_max = std::max(current_.jobs_max, ms);
  if (ms > kJobsBudgetMs) ++current_.jobs_over;
  // Past the cap, the percentiles describe only the first kMaxJobsSamples steps of the window.
  if (current_.jobs.size() < kMaxJobsSamples) current_.jobs.push_back(ms);
}

void TickLog::record_world_step(double ms) {
  std::lock_guard lock(mutex_);
  ++current_.world_count;
  current_.world_max = std::max(current_.world_max, ms);
  if (ms > kWorldBudgetMs) ++current_.world_over;
  if (current_.world.size() < kMaxWorldSamples) current_.world.push_back(ms);
}

TickSummary TickLog::summary_of(const Window& w) {
  // The percentiles from the durations kept; the counts and maxima from all.
  TickSummary s = summarize_ticks(w.jobs, w.world);
  s.ticks = w.jobs_count;
  s.ticks_over = w.jobs_over;
  s.max_ms = w.jobs_max;
  s.world_steps = w.world_count;
  s.world_over = w.world_over;
  s.world_max_ms = w.world_max;
  return s;
}

std::optional<TickSummary> TickLog::close_minute(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Tested only when called, so a window can run longer than the period. The next one starts at
  // `now`, so lateness is not made up by a shorter window.
  if (now - start_ < kTickReportPeriod) return std::nullopt;
  last_ = summary_of(current_);
  current_ = {};
  start_ = now;
  return last_;
}

TickSummary TickLog::figures() const {
  std::lock_guard lock(mutex_);
  // The running window serves only until the first one closes; after that the figures stand still
  // between closes.
  return last_ ? *last_ : summary_of(current_);
}

}  // namespace quarn::server
