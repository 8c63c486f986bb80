// Pictures written straight into a window are held one display refresh apart
// while vsync is on, and not at all with it off.

#include <gtest/gtest.h>

#include "present_pacer.hpp"

namespace quarn::engine::render {
namespace {

using namespace std::chrono_literals;
using Clock = PresentPacer::Clock;

TEST(PresentPacer, HoldsPicturesOneRefreshApartOnlyWithVsync) {
  const Clock::time_point t0{};
  struct Case {
    const char* what;
    bool vsync;
    std::uint32_t refresh_millihertz;
    bool shown_before;
    Clock::duration since;  // from the last picture to this one
    Clock::duration wait;
  };
  const Case cases[] = {
      {"the first picture goes at once", true, 60000, false, 0ms, 0ms},
      {"60 Hz, 5 ms after the last", true, 60000, true, 5ms, 16'666'666ns - 5ms},
      {"60 Hz, a refresh after the last", true, 60000, true, 16'666'666ns, 0ms},
      {"60 Hz, late", true, 60000, true, 40ms, 0ms},
      {"144 Hz, just after the last", true, 144000, true, 1ms, 6'944'444ns - 1ms},
      {"refresh unknown (0): 60 Hz", true, 0, true, 0ms, 16'666'666ns},
      {"refresh beyond 1000 Hz: 60 Hz", true, 5'000'000, true, 0ms, 16'666'666ns},
      {"vsync off: never held", false, 60000, true, 0ms, 0ms},
  };
  for (const Case& c : cases) {
    PresentPacer p;
    p.vsync = c.vsync;
    p.refresh_millihertz = c.refresh_millihertz;
    if (c.shown_before) p.shown(t0);
    using Micros = std::chrono::duration<double, std::micro>;
    const double wait = Micros(p.wait(t0 + c.since)).count(), want = Micros(c.wait).count();
    EXPECT_NEAR(wait, want, 1.0) << c.what;
  }
}

}  // namespace
}  // namespace quarn::engine::render
