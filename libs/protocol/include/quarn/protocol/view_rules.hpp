#pragma once
// Who gets which world updates, as both sides must read them: the view
// distances of the live families (as cosines of the angle between two
// directions from the planet's centre), and the administrators' weather marks.

#include <cstddef>
#include <optional>
#include <vector>

#include "quarn/protocol/server_msg.hpp"

namespace quarn::protocol {

// Units and buildings: within 2850 game units of a client's view centre.
inline constexpr double kUnitViewCos = 0.9750900309469157;
// Felled and regrown trees: within 2600 game units, zoomed in to at most 1200.
inline constexpr double kTreeViewCos = 0.9792540125966852;
inline constexpr double kTreeViewMaxZoom = 1200.0;
// Zone chat: within 1400 game units of the speaker's view centre.
inline constexpr double kZoneChatCos = 0.9939700469825192;
// Foreign settlements: the view area widened by 140 game units (radians).
inline constexpr double kForeignSettlementMargin = 0.01098728614032334;
inline constexpr float kForeignInnerRadius = 40.0f;
inline constexpr float kForeignOuterRadius = 140.0f;

inline constexpr std::size_t kMaxWeatherMarks = 4;

// An administrator's weather command at `at`: with a rain value a mark is
// added (the oldest dropped beyond four); without one the list empties and the
// weather returns to its own course. Returns true when the list was emptied.
bool apply_weather_command(std::vector<WeatherMark>& marks, const Vec3d& at, std::optional<float> rain);

}  // namespace quarn::protocol
