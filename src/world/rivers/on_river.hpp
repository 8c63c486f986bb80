#pragma once
// Whether a point of the planet lies on a river, at the fixed width scale 40:
// the half-width of a width b (metres) is b / 25 + 0.5 planet units. Used to
// keep trees out of rivers and by the building ghost's hints. Pure; any thread.

#include "world/rivers/river_index.hpp"

namespace quarn::plugins::rivers {

bool is_on_river(const ClientRiverIndex& index, const core::Vec3d& point);

}  // namespace quarn::plugins::rivers
