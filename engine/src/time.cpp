/*
 * Keeps frame time and timers. A system in First advances Time once per run, by the measured clock
 * difference or by a fixed step when the strategy is not automatic; Timer is advanced separately
 * through tick.
 */
#include "quarn/engine/time.hpp"

#include <chrono>
#include <cmath>

#include "quarn/engine/app.hpp"

namespace quarn::engine {

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void Timer::tick(double delta) {
  times_finished_this_tick_ = 0;
  if (mode_ == Mode::Once && finished_) return;
  elapsed_ += std::max(delta, 0.0);
  if (elapsed_ < duration_) return;
  finished_ = true;
  if (mode_ == Mode::Once || duration_ <= 0.0) {
    times_finished_this_tick_ = 1;
    elapsed_ = mode_ == Mode::Once ? duration_ : 0.0;
    return;
  }
  // A long delta can complete several laps: with duration 0.5 and elapsed 1.3, laps is 2 and 0.3
  // carries over. The count is capped so the cast cannot overflow.
  const double laps = std::floor(elapsed_ / duration_);
  times_finished_this_tick_ = static_cast<std::uint32_t>(std::min(laps, 1e9));
  elapsed_ -= laps * duration_;
}

float Timer::fraction() const {
  return duration_ <= 0.0 ? 1.0f : static_cast<float>(std::min(elapsed_ / duration_, 1.0));
}

void Timer::reset() {
  elapsed_ = 0.0;
  finished_ = false;
  times_finished_this_tick_ = 0;
}

namespace {

void update_time(ResMut<Time> time, std::optional<Res<TimeUpdateStrategy>> strategy, Local<std::optional<double>> last) {
  double delta = 0.0;
  if (strategy && !(*strategy)->automatic) {
    delta = (*strategy)->step;
  } else {
    const double now = monotonic_seconds();
    // The first measured run has no earlier reading, so delta stays 0.
    if (*last) delta = now - **last;
    *last = now;
  }
  time->delta = delta;
  time->elapsed += delta;
  ++time->frame;
}

}  // namespace

void TimePlugin::build(App& app) const {
  app.init_resource<Time>();
  app.add_systems(First, update_time);
}

}  // namespace quarn::engine
