#pragma once
// The start-up terrain probe: when QUARN_PROBE names a point ("lat,lon" in
// degrees), it prints where the point lies on the cube, which rivers reach it
// at levels 5 to 10 and what the terrain grid holds there at levels 8 to 10.
// The work runs off the frame (it may load the river index and build grids).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "world/planet/planet_sources.hpp"

namespace quarn::plugins::planet {

// The probe's lines (each with its line break); none for a malformed point.
std::vector<std::string> terrain_probe_lines(std::string_view point, const PlanetSources& sources);

}  // namespace quarn::plugins::planet
