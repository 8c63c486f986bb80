#pragma once
// Named measurements with a short history, read by statistics overlays.
// A measurement goes only to a diagnostic that was registered and is enabled;
// each carries the monotonic time it was taken at.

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

class Diagnostic {
 public:
  explicit Diagnostic(std::size_t max_history = 20) : max_history_(max_history == 0 ? 1 : max_history) {}
  void add(DiagnosticMeasurement m);
  std::optional<double> value() const;
  std::optional<double> average() const;
  const std::deque<DiagnosticMeasurement>& history() const { return history_; }
  bool enabled = true;

 private:
  std::size_t max_history_;
  std::deque<DiagnosticMeasurement> history_;
  double sum_ = 0.0;
};

class DiagnosticsStore {
 public:
  void register_diagnostic(const std::string& name, std::size_t max_history = 20);
  // False (and nothing kept) when the name is not registered or is disabled.
  bool add(const std::string& name, double value, std::optional<double> time = std::nullopt);
  const Diagnostic* get(const std::string& name) const;
  Diagnostic* get_mut(const std::string& name);
  const std::map<std::string, Diagnostic>& all() const { return diagnostics_; }
  bool empty() const { return diagnostics_.empty(); }

 private:
  std::map<std::string, Diagnostic> diagnostics_;
};

// Registers and records "frame_time" (milliseconds), "fps" and "frame_count" every frame.
struct FrameTimeDiagnosticsPlugin {
  void build(App& app) const;
};

}  // namespace quarn::engine
