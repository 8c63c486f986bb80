#pragma once
// ScreenshotPlugin: the automatic screenshot. With QUARN_AUTOSHOT set (a delay
// in seconds), the first frame older than the delay is saved as
// "screenshots/auto.png" and the camera and terrain figures of that moment
// are logged, once per run; the application keeps running.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/core/vec.hpp"
#include "quarn/engine/app.hpp"

namespace quarn::plugins::screenshot {

// The delay of QUARN_AUTOSHOT's value: at least 1 s (also for NaN), 6 s when it is no number.
float autoshot_delay(std::string_view value);

// A three-component vector in its debug form: DVec3(1.0, -2.5, 3.0).
std::string debug_vec3(const core::Vec3d& v);

// A screenshot to save once the frame is drawn.
struct PendingScreenshot {
  std::optional<std::filesystem::path> path;
};

struct ScreenshotPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::screenshot
