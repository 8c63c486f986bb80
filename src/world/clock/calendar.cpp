/*
 * Breaks game seconds down into year, day, time of day and sun angle, and builds the clock panel's
 * texts and dial from them. The time is first folded by wrap_period into year_time and
 * time_of_day, and the date, season and dial functions work from those two. Nothing is stored, so
 * a result depends on the arguments alone. Conversions to integers saturate, since an out-of-range
 * cast from double is undefined.
 */
#include "world/clock/calendar.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>
#include <glm/glm.hpp>

#include "quarn/core/camera_pose.hpp"

namespace quarn::plugins::clock {

namespace {

constexpr double kDay = core::kSecondsPerDay;
constexpr double kYear = core::kSecondsPerYear;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// floor(v) as an unsigned 32-bit value, saturating; NaN gives 0.
std::uint32_t floor_u32(double v) {
  // Written as a negation so that NaN fails it too.
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return std::uint32_t(std::floor(v));
}

float smooth(float x) {
  const float y = std::clamp(x, 0.0f, 1.0f);
  return y * y * (3.0f - 2.0f * y);
}

}  // namespace

double wrap_period(double t, double period) {
  // fmod keeps the sign of t: -1 s in a day gives -1, then 86399.
  double r = std::fmod(t, period);
  if (r < 0.0) r += period;
  return r;
}
double year_time(double t) { return wrap_period(t, kYear); }
double time_of_day(double t) { return wrap_period(t, kDay); }

double declination(double t) {
  return 0.40910517666747087 * std::sin((year_time(t) / kDay - 81.0) * kTwoPi / 360.0);
}

double season_term(double t) { return std::cos((year_time(t) / kDay - 15.0) * kTwoPi / 360.0); }

std::int64_t year_index(double t) {
  const double y = std::floor(t / kYear);
  if (std::isnan(y)) return 0;
  // The limit sits just under 2^63, about 9.22e18, so the cast below stays in range.
  if (y >= 9.2e18) return INT64_MAX;
  if (y <= -9.2e18) return INT64_MIN;
  return std::int64_t(y);
}

double tick_time(double time, double delta, double rate) {
  const double next = time + delta * rate;
  if (!std::isfinite(next)) return time;
  return next < 0.0 ? 0.0 : next;
}

std::optional<DateTarget> date_target(double t, std::uint32_t month, std::optional<std::uint32_t> day) {
  const std::uint32_t m = std::clamp<std::uint32_t>(month, 1, 12);
  std::uint32_t d = day ? *day : floor_u32(year_time(t) / kDay) % 30 + 1;
  d = std::clamp<std::uint32_t>(d, 1, 30);
  // In doubles: the year's seconds overflow 64-bit integers for large times.
  const double year = std::floor(t / kYear);
  // For t = 16,812,000 (day 194, 14:00) and month 3 without a day, d is 194 % 30 + 1 = 15, and the
  // sum is 50,400 + 74 · 86,400 = 6,444,000.
  const double target = time_of_day(t) + double((m - 1) * 30 + (d - 1)) * kDay + year * kYear;
  if (!std::isfinite(target)) return std::nullopt;
  return DateTarget{target, m, d};
}

std::string clock_date_text(double t) {
  const std::uint32_t day_of_year = floor_u32(year_time(t) / kDay);
  // The year shown starts at 1; adding that to a saturated index would overflow.
  return fmt::format("Day {} · Month {} · Year +{}", day_of_year % 30 + 1, day_of_year / 30 + 1,
                     year_index(t) == INT64_MAX ? INT64_MAX : year_index(t) + 1);
}

std::string clock_time_text(double t) {
  const double tod = time_of_day(t);
  return fmt::format("{:02}:{:02} UTC", floor_u32(tod / 3600.0), floor_u32(std::fmod(tod, 3600.0) / 60.0));
}

ClockDial clock_dial(double t, double lat, double lon) {
  ClockDial dial;
  const float flat = float(lat), flon = float(lon);
  glm::vec3 p(std::cos(flat) * std::sin(flon), std::sin(flat), std::cos(flat) * std::cos(flon));
  const float len = glm::length(p);
  p = std::isfinite(len) && len > 0.0f ? p / len : glm::vec3(0.0f);
  const float e = std::asin(std::clamp(glm::dot(p, core::sun_direction(t)), -1.0f, 1.0f));
  // The day colour comes in between elevations -0.06 and 0.14 radians. The dusk tint peaks at 0
  // and is held off below -0.12, so deep night keeps its plain colour.
  const float a = std::clamp((e + 0.12f) / 0.14f, 0.0f, 1.0f);
  const float b = std::clamp((e + 0.06f) / 0.2f, 0.0f, 1.0f);
  const float g = std::exp(-(e / 0.22f) * (e / 0.22f));
  const glm::vec4 night(0.06f, 0.09f, 0.2f, 1.0f), day(0.2f, 0.42f, 0.7f, 1.0f), dusk(0.55f, 0.28f, 0.18f, 1.0f);
  dial.face = glm::mix(glm::mix(night, day, smooth(b)), dusk, 0.55f * g * smooth(a));

  // The cosine of the hour angle at sunset: at most -1 means the sun stays up all day, at least 1
  // that it does not rise. At the equator it is 0, a half day of 6 hours, and the horizon lands at
  // 28.
  const double x = -std::tan(lat) * std::tan(declination(t));
  const double h0 = x <= -1.0 ? std::numbers::pi : x >= 1.0 ? 0.0 : std::acos(x);
  const float ys = float(28.0 - 20.0 * std::cos(h0));
  dial.night_band = std::max(56.0f - ys, 0.0f);
  dial.horizon_top = ys;

  const double local = wrap_period(time_of_day(t) / 3600.0 + lon * 180.0 / std::numbers::pi / 15.0, 24.0);
  const double alpha = (local - 12.0) / 24.0 * kTwoPi;
  // The pip's centre runs on a circle of radius 20 around the face centre, noon on top. The
  // horizon above uses the same circle, so the pip crosses it at sunrise and sunset.
  dial.pip_left = float(24.0 + 20.0 * std::sin(alpha));
  dial.pip_top = float(24.0 - 20.0 * std::cos(alpha));
  dial.sun_up = std::abs(alpha) < h0;
  return dial;
}

}  // namespace quarn::plugins::clock
