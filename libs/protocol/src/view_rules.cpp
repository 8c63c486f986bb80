/*
 * Applies a weather command to a capped list of marks: without a rain value it clears them and
 * returns true, otherwise the oldest gives way.
 */
#include "quarn/protocol/view_rules.hpp"

namespace quarn::protocol {

bool apply_weather_command(std::vector<WeatherMark>& marks, const Vec3d& at, std::optional<float> rain) {
  if (!rain) {
    marks.clear();
    return true;
  }
  const Vec3d d = core::normalize_or_zero(at);
  if (marks.size() >= kMaxWeatherMarks) marks.erase(marks.begin());
  marks.push_back({static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z), *rain});
  return false;
}

}  // namespace quarn::protocol
