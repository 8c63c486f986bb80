#pragma once
// Pictures written straight into a window (a renderer on a CPU device) have
// no swapchain to hold them to the display's refresh: with vsync on, the
// pacer keeps them at least one refresh apart, as a swapchain's present
// would by blocking.

#include <chrono>
#include <cstdint>
#include <optional>

namespace quarn::engine::render {

struct PresentPacer {
  using Clock = std::chrono::steady_clock;
  // The display's refresh when the system does not tell it.
  static constexpr std::uint32_t kDefaultRefreshMillihertz = 60000;

  bool vsync = true;
  std::uint32_t refresh_millihertz = kDefaultRefreshMillihertz;
  std::optional<Clock::time_point> last_shown;

  // One refresh; refresh rates outside 1–1000 Hz are taken as the default.
  Clock::duration period() const;
  // How long a picture ready at `now` waits before it is shown.
  Clock::duration wait(Clock::time_point now) const;
  void shown(Clock::time_point at) { last_shown = at; }
};

}  // namespace quarn::engine::render
