#pragma once
// Named measurements with a short history, read by statistics overlays.
// A measurement goes only to a diagnostic that was registered and is enabled;
// each carries the monotonic time it was taken at. Besides its history a
// diagnostic keeps an exponential moving average of its measurements: the
// first one starts it, each further one moves it by `smoothing_factor` of the
// way towards the new value.

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace quarn::engine {

class App;

struct DiagnosticMeasurement {
  double time = 0.0;  // monotonic seconds
  double value = 0.0;
};

inline constexpr std::size_t kDefaultDiagnosticHistory = 120;
inline constexpr double kDefaultSmoothingFactor = 2.0 / 21.0;

class Diagnostic {
 public:
  // A history of 0 keeps one measurement; a factor outside (0, 1] (NaN too)
  // takes the default.
  explicit Diagnostic(std::size_t max_history = kDefaultDiagnosticHistory,
                      double smoothing_factor = kDefaultSmoothingFactor);
  // Non-finite values are not kept (they would poison the sums).
  void add(DiagnosticMeasurement m);
  std::optional<double> value() const;
  std::optional<double> average() const;
  std::optional<double> smoothed() const;
  const std::deque<DiagnosticMeasurement>& history() const { return history_; }
  std::size_t max_history() const { return max_history_; }
  double smoothing_factor() const { return smoothing_factor_; }
  bool enabled = true;

 private:
  std::size_t max_history_;
  double smoothing_factor_;
  std::deque<DiagnosticMeasurement> history_;
  double sum_ = 0.0;
  std::optional<double> ema_;
};

class DiagnosticsStore {
 public:
  // Registers a diagnostic; a name registered before keeps its diagnostic,
  // settings and history (returns false then).
  bool register_diagnostic(const std::string& name, std::size_t max_history = kDefaultDiagnosticHistory,
                           double smoothing_factor = kDefaultSmoothingFactor);
  // False (and nothing kept) when the name is not registered or is disabled.
  bool add(const std::string& name, double value, std::optional<double> time = std::nullopt);
  const Diagnostic* get(const std::string& name) const;
  Diagnostic* get_mut(const std::string& name);
  // The latest measurement, or the smoothed value; nothing when absent.
  std::optional<double> value(const std::string& name) const;
  std::optional<double> smoothed(const std::string& name) const;
  const std::map<std::string, Diagnostic>& all() const { return diagnostics_; }
  bool empty() const { return diagnostics_.empty(); }

 private:
  std::map<std::string, Diagnostic> diagnostics_;
};

// Registers and records "frame_time" (milliseconds), "fps" and "frame_count"
// every frame, in `Last`.
struct FrameTimeDiagnosticsPlugin {
  std::size_t max_history = kDefaultDiagnosticHistory;
  double smoothing_factor = 2.0 / (static_cast<double>(kDefaultDiagnosticHistory) + 1.0);
  void build(App& app) const;
};

// Registers and records "entity_count", the live entities, every frame in `Last`.
struct EntityCountDiagnosticsPlugin {
  std::size_t max_history = kDefaultDiagnosticHistory;
  void build(App& app) const;
};

}  // namespace quarn::engine
