/*
 * Turns clicked points on the planet into latitude and longitude and remembers the latest good
 * one. In each Update, click_probe reads the waiting CoordsClicked messages in order and passes
 * each point to probe_lat_lon. An accepted point overwrites the shared ClickProbe and raises its
 * count; a refused one only leaves a warning.
 */
#include "dev/debug_ui/debug_ui_plugin.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "shared/console_types.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/message.hpp"

namespace quarn::plugins::debug_ui {
namespace {

using console::CoordsClicked;

constexpr double kDegrees = 57.29577951308232;

auto logger() { return core::log("quarn_game::plugins::debug_ui"); }

void click_probe(engine::MessageReader<CoordsClicked> commands, engine::ResMut<ClickProbe> probe) {
  for (const CoordsClicked& c : commands.read()) {
    const CoordsClicked* coords = &c;
    const auto ll = probe_lat_lon(coords->point);
    if (!ll) {
      logger()->warn("coords: punto non valido ({}, {}, {}), ignorato", coords->point.x, coords->point.y,
                     coords->point.z);
      continue;
    }
    probe->lat = ll->x;
    probe->lon = ll->y;
    probe->count += 1;
    logger()->info("coords #{}: {:.5f},{:.5f}", probe->count, probe->lat, probe->lon);
  }
}

}  // namespace

std::optional<glm::dvec2> probe_lat_lon(const glm::dvec3& point) {
  if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z)) return std::nullopt;
  // Scaled by the largest component first, so that tiny vectors keep their direction.
  const double scale = std::max({std::abs(point.x), std::abs(point.y), std::abs(point.z)});
  // Zero has no direction, and dividing by it below would give NaN.
  if (!(scale > 0.0)) return std::nullopt;
  const glm::dvec3 n = glm::normalize(point / scale);
  // Rounding can leave n.y a hair beyond 1, where asin returns NaN.
  const double lat = std::asin(std::clamp(n.y, -1.0, 1.0)) * kDegrees;
  // At a pole x and z are both zero and atan2(0, 0) gives longitude 0.
  const double lon = std::atan2(n.x, n.z) * kDegrees;
  return glm::dvec2(lat, lon);
}

void DebugUiPlugin::build(engine::App& app) const {
  app.add_message<CoordsClicked>();
  app.init_resource<ClickProbe>();
  app.add_systems(engine::Update, click_probe);
}

}  // namespace quarn::plugins::debug_ui
