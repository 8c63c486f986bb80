/*
 * Keeps named series of measurements, each with a bounded history, a running sum and an
 * exponentially smoothed value. The plugins register their names when built, and their systems in
 * Last then add one sample per frame. Samples for unknown or disabled names are dropped, so a name
 * must be registered before anything is recorded under it.
 */
#include "quarn/engine/diagnostics.hpp"

#include <cmath>

#include "quarn/engine/app.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::engine {

// A history of 0 becomes 1, so the newest value is kept. A factor outside (0, 1], NaN included,
// falls back to the default.
Diagnostic::Diagnostic(std::size_t max_history, double smoothing_factor)
    : max_history_(max_history == 0 ? 1 : max_history),
      smoothing_factor_(smoothing_factor > 0.0 && smoothing_factor <= 1.0 ? smoothing_factor
                                                                          : kDefaultSmoothingFactor) {}

void Diagnostic::add(DiagnosticMeasurement m) {
  // A NaN or infinity would stay in sum_ and ema_ for good, even after leaving the history.
  if (!std::isfinite(m.value)) return;
  history_.push_back(m);
  sum_ += m.value;
  while (history_.size() > max_history_) {
    sum_ -= history_.front().value;
    history_.pop_front();
  }
  // The first value is taken as it is. With a factor of 0.1, a smoothed 10 and a new 20 give 11;
  // values dropped from the history still count here.
  ema_ = ema_ ? *ema_ + smoothing_factor_ * (m.value - *ema_) : m.value;
}

std::optional<double> Diagnostic::value() const {
  if (history_.empty()) return std::nullopt;
  return history_.back().value;
}

std::optional<double> Diagnostic::average() const {
  if (history_.empty()) return std::nullopt;
  return sum_ / static_cast<double>(history_.size());
}

std::optional<double> Diagnostic::smoothed() const { return ema_; }

bool DiagnosticsStore::register_diagnostic(const std::string& name, std::size_t max_history, double smoothing_factor) {
  // An existing name keeps its history and settings, and the result is false.
  return diagnostics_.try_emplace(name, max_history, smoothing_factor).second;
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

std::optional<double> DiagnosticsStore::value(const std::string& name) const {
  const Diagnostic* d = get(name);
  return d ? d->value() : std::nullopt;
}

std::optional<double> DiagnosticsStore::smoothed(const std::string& name) const {
  const Diagnostic* d = get(name);
  return d ? d->smoothed() : std::nullopt;
}

namespace {
void record_frame_time(Res<Time> time, ResMut<DiagnosticsStore> store) {
  // Recording happens every frame and should not mark the store as changed each time.
  auto& s = store.bypass_change_detection();
  s.add("frame_count", static_cast<double>(time->frame));
  // Avoids dividing by zero for fps. A delta of 0.02 s gives 20 ms and 50 fps.
  if (time->delta <= 0.0) return;
  s.add("frame_time", time->delta * 1000.0);
  s.add("fps", 1.0 / time->delta);
}

void record_entity_count(World& world) {
  auto& store = world.resource_mut<DiagnosticsStore>();
  store.add("entity_count", static_cast<double>(world.entity_count()));
}
}  // namespace

void FrameTimeDiagnosticsPlugin::build(App& app) const {
  auto& store = app.world().init_resource<DiagnosticsStore>();
  for (const char* name : {"frame_time", "fps", "frame_count"}) store.register_diagnostic(name, max_history, smoothing_factor);
  app.add_systems(Last, record_frame_time);
}

void EntityCountDiagnosticsPlugin::build(App& app) const {
  app.world().init_resource<DiagnosticsStore>().register_diagnostic("entity_count", max_history);
  app.add_systems(Last, record_entity_count);
}

}  // namespace quarn::engine
