#pragma once
// Named measurements with a short history, read by statistics overlays.

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace quarn::engine {

class App;

class Diagnostic {
 public:
  explicit Diagnostic(std::size_t max_history = 20) : max_history_(max_history == 0 ? 1 : max_history) {}
  void add(double value);
  std::optional<double> value() const;
  std::optional<double> average() const;
  const std::deque<double>& history() const { return history_; }

 private:
  std::size_t max_history_;
  std::deque<double> history_;
  double sum_ = 0.0;
};

class DiagnosticsStore {
 public:
  // Records a value, creating the diagnostic with the default history on first use.
  void add(const std::string& name, double value);
  void register_diagnostic(const std::string& name, std::size_t max_history);
  const Diagnostic* get(const std::string& name) const;
  const std::map<std::string, Diagnostic>& all() const { return diagnostics_; }

 private:
  std::map<std::string, Diagnostic> diagnostics_;
};

// Records "frame_time" (milliseconds), "fps" and "frame_count" every frame.
struct FrameTimeDiagnosticsPlugin {
  void build(App& app) const;
};

}  // namespace quarn::engine
