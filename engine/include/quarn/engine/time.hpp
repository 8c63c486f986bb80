#pragma once
// Frame time. `Time` advances once per frame in `First`: from the monotonic clock
// by default, or by a fixed step when a test inserts TimeUpdateStrategy::manual.
// Timers advance with the frame delta; nothing here uses a fixed-step schedule.

#include <cstdint>
#include <optional>

#include "quarn/engine/system.hpp"

namespace quarn::engine {

class App;

struct Time {
  double delta = 0.0;    // seconds since the previous frame
  double elapsed = 0.0;  // seconds since the first frame
  std::uint64_t frame = 0;

  float delta_secs() const { return static_cast<float>(delta); }
  float elapsed_secs() const { return static_cast<float>(elapsed); }
};

struct TimeUpdateStrategy {
  bool automatic = true;
  double step = 0.0;
  static TimeUpdateStrategy manual(double seconds) { return {false, seconds}; }
};

// Seconds on the monotonic clock since an arbitrary start.
double monotonic_seconds();

class Timer {
 public:
  enum class Mode { Once, Repeating };
  Timer() = default;
  Timer(double duration, Mode mode) : duration_(duration), mode_(mode) {}

  void tick(double delta);
  bool finished() const { return finished_; }
  bool just_finished() const { return times_finished_this_tick_ > 0; }
  std::uint32_t times_finished_this_tick() const { return times_finished_this_tick_; }
  double elapsed() const { return elapsed_; }
  double duration() const { return duration_; }
  float fraction() const;
  void reset();

 private:
  double duration_ = 0.0;
  Mode mode_ = Mode::Once;
  double elapsed_ = 0.0;
  bool finished_ = false;
  std::uint32_t times_finished_this_tick_ = 0;
};

// Run condition: true on the frames where a repeating timer of `seconds` finishes.
// Its timer advances each time it is evaluated, by the frame delta.
inline auto on_timer(double seconds) {
  return [seconds](Local<std::optional<Timer>> timer, Res<Time> time) {
    if (!*timer) timer->emplace(seconds, Timer::Mode::Repeating);
    (*timer)->tick(time->delta);
    return (*timer)->just_finished();
  };
}

struct TimePlugin {
  void build(App& app) const;
};

}  // namespace quarn::engine
