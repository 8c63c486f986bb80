/*
 * Checks the calendar functions at chosen game times: sun angles, clock ticks, date targets, texts
 * and the dial. The functions are pure, so a case is a call and its result, with no clock or app
 * set up. The dial tests choose places and hours where the geometry is known beforehand, such as
 * the equator, the polar regions, noon and midnight.
 */
#include "world/clock/calendar.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "quarn/core/camera_pose.hpp"

namespace quarn::plugins::clock {
namespace {

// Day 194 of the year at 14:00: 194 · 86,400 + 50,400.
constexpr double kStart = 16'812'000.0;

TEST(ClockSun, DirectionAtKnownTimes) {
  struct Case {
    double t;
    glm::vec3 sun;
    double declination;
  };
  // The y of the sun's direction is the sine of its declination, so the two expectations must move
  // together. The last time is noon of day 81, half a day past the zero crossing.
  for (const Case& c : {Case{kStart, {-0.46527f, 0.36621f, 0.80586f}, 0.374936},
                        Case{0.0, {0.0f, -0.39316f, -0.91947f}, -0.404068},
                        Case{7'041'600.0, {0.0f, 0.00357f, 0.99999f}, 0.00357}}) {
    const glm::vec3 s = core::sun_direction(c.t);
    EXPECT_NEAR(s.x, c.sun.x, 1e-4) << c.t;
    EXPECT_NEAR(s.y, c.sun.y, 1e-4) << c.t;
    EXPECT_NEAR(s.z, c.sun.z, 1e-4) << c.t;
    EXPECT_NEAR(declination(c.t), c.declination, 1e-5) << c.t;
  }
}

TEST(ClockTick, AdvancesStopsAtZeroAndKeepsTimeFinite) {
  EXPECT_EQ(tick_time(100.0, 0.5, 60.0), 130.0);
  EXPECT_EQ(tick_time(10.0, 1.0, -60.0), 0.0);
  EXPECT_EQ(tick_time(10.0, 1.0, 1e308 * 10), 10.0);  // infinite rate: the old time stays
  // The sum overflows to infinity, so the old time stays here too.
  EXPECT_EQ(tick_time(1e308, 1.0, 1e308), 1e308);
  EXPECT_EQ(tick_time(10.0, 1.0, std::numeric_limits<double>::quiet_NaN()), 10.0);
}

TEST(ClockDate, TargetsKeepYearAndTimeOfDay) {
  auto march = date_target(kStart, 3, std::nullopt);
  ASSERT_TRUE(march);
  // 74 whole days from the start of the year plus the kept 14 hours.
  EXPECT_EQ(march->game_time, 6'444'000.0);
  EXPECT_EQ(march->day, 15u);
  EXPECT_EQ(march->month, 3u);
  EXPECT_EQ(date_target(kStart, 2, 45)->day, 30u);
  EXPECT_EQ(date_target(kStart, 2, 0)->day, 1u);
  EXPECT_EQ(date_target(kStart, 0, 1)->month, 1u);
  EXPECT_EQ(date_target(kStart, 99, 1)->month, 12u);
  // Next year, same day: the year is kept.
  EXPECT_EQ(date_target(kStart + 31'104'000.0, 3, std::nullopt)->game_time, 6'444'000.0 + 31'104'000.0);
  // Very large times are computed without integer overflow; only finite targets go out.
  auto far = date_target(1e30, 1, 1);
  ASSERT_TRUE(far);
  EXPECT_TRUE(std::isfinite(far->game_time));
  EXPECT_FALSE(date_target(std::numeric_limits<double>::infinity(), 1, 1));
}

TEST(ClockHud, Texts) {
  EXPECT_EQ(clock_date_text(kStart), "Day 15 · Month 7 · Year +1");
  EXPECT_EQ(clock_time_text(kStart), "14:00 UTC");
  EXPECT_EQ(clock_date_text(0.0), "Day 1 · Month 1 · Year +1");
  EXPECT_EQ(clock_time_text(0.0), "00:00 UTC");
  // One second to midnight: the minutes are cut off, not rounded.
  EXPECT_EQ(clock_time_text(86399.0), "23:59 UTC");
}

TEST(ClockHud, DialGeometry) {
  // Equator: the local day lasts 12 hours whatever the season.
  ClockDial eq = clock_dial(kStart, 0.0, 0.0);
  EXPECT_NEAR(eq.horizon_top, 28.0f, 1e-4);
  EXPECT_NEAR(eq.night_band, 28.0f, 1e-4);
  // Polar day near the north pole in month 7.
  ClockDial polar = clock_dial(kStart, 1.5, 0.0);
  // At 1.5 radians north the sunset cosine is about -5.5, past -1, so the half day is pi and the
  // horizon drops to 28 + 20. The southern case mirrors it: a horizon at 28 - 20 leaves a band of
  // 48.
  EXPECT_NEAR(polar.horizon_top, 48.0f, 1e-4);
  EXPECT_NEAR(polar.night_band, 8.0f, 1e-4);
  EXPECT_TRUE(polar.sun_up);
  ClockDial polar_night = clock_dial(kStart, -1.5, 0.0);
  EXPECT_NEAR(polar_night.night_band, 48.0f, 1e-4);
  EXPECT_FALSE(polar_night.sun_up);
  // Local noon, 6:00 and 18:00 at longitude 0.
  const double day = 194 * 86400.0;
  ClockDial noon = clock_dial(day + 43200.0, 0.0, 0.0);
  EXPECT_NEAR(noon.pip_left, 24.0f, 1e-4);
  EXPECT_NEAR(noon.pip_top, 4.0f, 1e-4);
  // A quarter turn before noon: the pip is 20 left of its noon column and level with the face
  // centre.
  ClockDial six = clock_dial(day + 21600.0, 0.0, 0.0);
  EXPECT_NEAR(six.pip_left, 4.0f, 1e-4);
  EXPECT_NEAR(six.pip_top, 24.0f, 1e-4);
  ClockDial eighteen = clock_dial(day + 64800.0, 0.0, 0.0);
  EXPECT_NEAR(eighteen.pip_left, 44.0f, 1e-4);
}

TEST(ClockHud, FaceColourByElevation) {
  // Midnight at the equator on the equinox: deep night.
  const double equinox = 81 * 86400.0;
  ClockDial night = clock_dial(equinox, 0.0, 0.0);
  EXPECT_NEAR(night.face.r, 0.06f, 1e-6);
  EXPECT_NEAR(night.face.g, 0.09f, 1e-6);
  EXPECT_NEAR(night.face.b, 0.2f, 1e-6);
  // With the sun near the zenith the day ramp is 1 and the dusk term has faded to almost nothing.
  ClockDial noon = clock_dial(equinox + 43200.0, 0.0, 0.0);
  EXPECT_NEAR(noon.face.r, 0.2f, 1e-3);
  EXPECT_NEAR(noon.face.b, 0.7f, 1e-3);
}

}  // namespace
}  // namespace quarn::plugins::clock
