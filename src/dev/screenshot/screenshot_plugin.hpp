#pragma once
// ScreenshotPlugin: pictures of the window. The screenshot key saves the frame
// as "screenshots/quarn-NNN.png" under the first number no file holds yet, so a
// new run never replaces the pictures of earlier ones. With QUARN_AUTOSHOT set
// (a delay in seconds), the first frame older than the delay is saved as
// "screenshots/auto.png" (the scripted capture's fixed name) and the camera and
// terrain figures of that moment are logged, once per run; the application
// keeps running. The pictures go through the renderer's screenshot service
// (read back, encoded and written on its worker); a picture that could not be
// saved is logged, and the file claimed for its number removed again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/core/vec.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/world.hpp"

namespace quarn::plugins::screenshot {

// The delay of QUARN_AUTOSHOT's value: at least 1 s (also for NaN), 6 s when it is no number.
float autoshot_delay(std::string_view value);

// A three-component vector in its debug form: DVec3(1.0, -2.5, 3.0).
std::string debug_vec3(const core::Vec3d& v);

// "quarn-000.png" … "quarn-999.png", then "quarn-1000.png" and on.
std::string key_shot_name(std::uint32_t number);

// The first number from `from` on whose key-shot file `dir` does not hold,
// claimed by creating that file empty (another game writing into the same
// folder then takes the next one). An error when no file can be created there
// (the folder is missing or not writable) or no number is left.
core::Result<std::uint32_t> claim_key_shot(const std::filesystem::path& dir, std::uint32_t from);

// The pictures this plugin asked for whose outcome is not known yet. When the
// run ends first (the game quit right after the key), a claimed file still
// empty is removed: the picture will not come.
struct OwnScreenshots {
  struct Shot {
    std::filesystem::path path;
    bool claimed = false;  // an empty file holds its number
  };
  std::vector<Shot> shots;

  OwnScreenshots() = default;
  OwnScreenshots(OwnScreenshots&& o) noexcept : shots(std::exchange(o.shots, {})) {}
  OwnScreenshots& operator=(OwnScreenshots&& o) noexcept {
    std::swap(shots, o.shots);
    return *this;
  }
  OwnScreenshots(const OwnScreenshots&) = delete;
  OwnScreenshots& operator=(const OwnScreenshots&) = delete;
  ~OwnScreenshots();
};

// The screenshot key went down: names the next key shot in "screenshots"
// (created when missing) from `counter` on, logs it and asks the renderer's
// service for it (without a renderer the claim is logged and freed at once);
// `counter` moves past the number taken.
void take_key_shot(std::uint32_t& counter, engine::World& world);

struct ScreenshotPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::screenshot
