#include "quarn/engine/diagnostics.hpp"

#include "quarn/engine/app.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::engine {

void Diagnostic::add(double value) {
  history_.push_back(value);
  sum_ += value;
  while (history_.size() > max_history_) {
    sum_ -= history_.front();
    history_.pop_front();
  }
}

std::optional<double> Diagnostic::value() const {
  if (history_.empty()) return std::nullopt;
  return history_.back();
}

std::optional<double> Diagnostic::average() const {
  if (history_.empty()) return std::nullopt;
  return sum_ / static_cast<double>(history_.size());
}

void DiagnosticsStore::add(const std::string& name, double value) {
  diagnostics_.try_emplace(name).first->second.add(value);
}

void DiagnosticsStore::register_diagnostic(const std::string& name, std::size_t max_history) {
  diagnostics_.insert_or_assign(name, Diagnostic(max_history));
}

const Diagnostic* DiagnosticsStore::get(const std::string& name) const {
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
  app.init_resource<DiagnosticsStore>();
  app.add_systems(Last, record_frame_time);
}

}  // namespace quarn::engine
