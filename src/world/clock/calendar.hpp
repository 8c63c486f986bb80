#pragma once
// The calendar of the game clock: a day of 86,400 s, months of 30 days, a
// year of 12 months (360 days). Remainders are made non-negative. Pure
// functions shared by the clock, its display and the date command.

#include <cstdint>
#include <optional>
#include <string>

#include <glm/vec4.hpp>

namespace quarn::plugins::clock {

// t mod period, in [0, period).
double wrap_period(double t, double period);
double year_time(double t);
double time_of_day(double t);
// The sun's declination at game time t, radians.
double declination(double t);
// cos((day of year − 15) · 2π / 360): +1 in the depth of the northern winter.
double season_term(double t);
// floor(t / year) saturated to 64 bits; 0 for NaN.
std::int64_t year_index(double t);

// The next game time after one frame: time + delta · rate, at least 0; the
// old time when the sum is not finite.
double tick_time(double time, double delta, double rate);

// "/date": the game time of day `day` (1..30, the current day of the month
// when absent) of month `month` (1..12), same year and time of day; both
// clamped into range. Nothing when the result is not finite.
struct DateTarget {
  double game_time = 0.0;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
};
std::optional<DateTarget> date_target(double t, std::uint32_t month, std::optional<std::uint32_t> day);

// "Day 15 · Month 7 · Year +1" and "14:00 UTC".
std::string clock_date_text(double t);
std::string clock_time_text(double t);

// The dial of the clock panel for the point the camera looks at (lat, lon in
// radians): face colour (sRGB), the horizon line's top and the night band's
// height, the sun pip's top-left corner and whether the sun is up there.
struct ClockDial {
  glm::vec4 face{0.0f};
  float horizon_top = 28.0f;
  float night_band = 28.0f;
  float pip_left = 24.0f;
  float pip_top = 4.0f;
  bool sun_up = true;
};
ClockDial clock_dial(double t, double lat, double lon);

}  // namespace quarn::plugins::clock
