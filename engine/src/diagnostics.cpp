#include "quarn/engine/diagnostics.hpp"

#include "quarn/engine/app.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::engine {

void Diagnostic::add(DiagnosticMeasurement m) {
  history_.push_back(m);
  sum_ += m.value;
  while (history_.size() > max_history_) {
    sum_ -= history_.front().value;
    history_.pop_front();
  }
}

std::optional<double> Diagnostic::value() const {
  if (history_.empty()) return std::nullopt;
  return history_.back().value;
}

std::optional<double> Diagnostic::average() const {
  if (history_.empty()) return std::nullopt;
  return sum_ / static_cast<double>(history_.size());
}

void DiagnosticsStore::register_diagnostic(const std::string& name, std::size_t max_history) {
  diagnostics_.insert_or_assign(name, Diagnostic(max_history));
}

bool DiagnosticsStore::add(const std::string& name, double value, std::optional<double> time) {
  Diagnostic* d = get_mut(name);
  if (!d || !d->enabled) return false;
  d->add({time.value_or(monotonic_seconds()), value});
  return true;
}

const Diagnostic* DiagnosticsStore::get(const std::string& name) const {
  auto it = diagnostics_.find(name);
  return it == diagnostics_.end() ? nullptr : &it->second;
}

Diagnostic* DiagnosticsStore::get_mut(const std::string& name) {
  auto it = diagnostics_.find(name);
  return it == diagnostics_.end() ? nullptr : &it->second;
}

namespace {
void record_frame_time(Res<Time> time, ResMut<DiagnosticsStore> store) {
  auto& s = store.bypass_change_detection();
  s.add("frame_count", static_cast<double>(time->frame));
  if (time->delta <= 0.0) return;
  s.add("frame_time", time->delta * 1000.0);
  s.add("fps", 1.0 / time->delta);
}
}  // namespace

void FrameTimeDiagnosticsPlugin::build(App& app) const {
  auto& store = app.world().init_resource<DiagnosticsStore>();
  for (const char* name : {"frame_time", "fps", "frame_count"}) store.register_diagnostic(name);
  app.add_systems(Last, record_frame_time);
}

}  // namespace quarn::engine
