#pragma once
// DebugUiPlugin: click probes. After "/coords" the console sends the picked
// point of the planet; click_probe turns it into latitude and longitude in
// degrees (y is the pole axis, longitude 0 along +z and +90 along +x), keeps
// the last one in ClickProbe with a running count and logs it.

#include <cstdint>
#include <optional>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "quarn/engine/app.hpp"

namespace quarn::plugins::debug_ui {

struct ClickProbe {
  double lat = 0.0;  // degrees
  double lon = 0.0;
  std::uint32_t count = 0;
};

// (latitude, longitude) in degrees of a direction from the planet's centre;
// nothing for a zero or non-finite vector.
std::optional<glm::dvec2> probe_lat_lon(const glm::dvec3& point);

struct DebugUiPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::debug_ui
