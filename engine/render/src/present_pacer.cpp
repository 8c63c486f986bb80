/*
 * Turns the refresh rate into a minimum gap between pictures and works out how much of it is left.
 */
#include "present_pacer.hpp"

#include <algorithm>

namespace quarn::engine::render {

PresentPacer::Clock::duration PresentPacer::period() const {
  const std::uint32_t mhz =
      refresh_millihertz >= 1000 && refresh_millihertz <= 1000000 ? refresh_millihertz : kDefaultRefreshMillihertz;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(1'000'000'000'000LL / mhz));
}

PresentPacer::Clock::duration PresentPacer::wait(Clock::time_point now) const {
  if (!vsync || !last_shown) return Clock::duration::zero();
  // At 60000 mHz, 10 ms after the last picture leaves about 6.67 ms.
  return std::max(Clock::duration::zero(), *last_shown + period() - now);
}

}  // namespace quarn::engine::render
