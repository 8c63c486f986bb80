/*
 * Takes pictures of the window, on a key press or once after a delay, and follows each until its
 * outcome is known. Both triggers end in request_shot, which hands a path to the renderer's
 * service and notes it in OwnScreenshots; report_screenshots strikes it off when the matching
 * ScreenshotSaved arrives. A key shot first claims its number with an empty file, so a picture
 * that fails must also give that file up: in request_shot without a renderer, in
 * report_screenshots on an error, and in ~OwnScreenshots when the run ends first.
 */
#include "dev/screenshot/screenshot_plugin.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "input/input_state.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/planet/planet_config.hpp"
#include "quarn/core/camera_pose.hpp"
#include "quarn/core/env.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/serial/reader.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/render/screenshot.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::plugins::screenshot {
namespace {

auto logger() { return core::log("quarn_game::plugins::screenshot"); }

constexpr const char* kShotDir = "screenshots";

std::string number(double x) {
  std::string s = fmt::format("{}", x);
  // fmt prints 1.0 as "1", so ".0" is added to keep it recognisable as a floating-point value.
  // "0.1" and "1e+21" already show it, and inf and nan are left alone.
  if (std::isfinite(x) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Asks the renderer's service for a picture of the window, or says at once why
// there will be none.
void request_shot(engine::World& world, std::filesystem::path path, bool claimed) {
  auto* service = world.get_resource_mut<engine::render::Screenshots>();
  if (!service || !world.get_resource<engine::render::RenderContext>()) {
    logger()->error("screenshot non salvato in {}: nessuna finestra da catturare", path.string());
    std::error_code ec;
    // The claim was made before the renderer was looked for, so it is given back here; no report
    // will come for a picture that was not requested.
    if (claimed) std::filesystem::remove(path, ec);
    return;
  }
  service->window(path);
  world.resource_mut<OwnScreenshots>().shots.push_back({std::move(path), claimed});
}

void auto_screenshot(engine::World& world, engine::Local<bool> autoshot_done) {
  bool& done = *autoshot_done;
  const auto value = core::env_string("QUARN_AUTOSHOT");
  if (!value || !core::serial::valid_utf8({reinterpret_cast<const std::uint8_t*>(value->data()), value->size()}))
    return;
  if (done) return;
  // Strictly greater: with a delay of 1 s and frames 0.25 s apart, the frame at 1.0 s still waits
  // and the one at 1.25 s is taken.
  if (!(world.resource<engine::Time>().elapsed_secs() > autoshot_delay(*value))) return;
  // Set before the request, so an attempt that fails is not repeated on the following frames.
  done = true;
  const auto* cam = world.get_resource<camera::OrbitCam>();
  const camera::OrbitCam c = cam ? *cam : camera::OrbitCam{};
  const core::Vec3d p = c.position();
  const double t = core::orbit_pitch(c.distance, c.tilt);
  const auto* stats = world.get_resource<planet::DebugStats>();
  const planet::DebugStats s = stats ? *stats : planet::DebugStats{};
  logger()->info("autoshot: cam pos {} (|pos|={:.0f}) alt={:.0f} tilt={:.2f} visibili={} cache={} loading={}",
                 debug_vec3(p), core::length3(p), c.distance, t, s.visible, s.cached, s.loading);
  std::error_code ec;
  std::filesystem::create_directories(kShotDir, ec);
  request_shot(world, std::filesystem::path(kShotDir) / "auto.png", false);
}

void screenshot_on_key(engine::World& world, engine::Local<std::uint32_t> shot_counter) {
  const auto* input = world.get_resource<input::InputState>();
  if (!input || !input->pressed_now(input::InputAction::Screenshot)) return;
  take_key_shot(*shot_counter, world);
}

// The service's reports on this plugin's pictures; other features' files are theirs.
void report_screenshots(engine::MessageReader<engine::render::ScreenshotSaved> saved,
                        engine::ResMut<OwnScreenshots> own) {
  for (const engine::render::ScreenshotSaved& s : saved.read()) {
    auto it = std::find_if(own->shots.begin(), own->shots.end(),
                           [&](const OwnScreenshots::Shot& shot) { return shot.path == s.path; });
    if (it == own->shots.end()) continue;
    // Copied out before the erase, which invalidates `it`.
    const bool claimed = it->claimed;
    own->shots.erase(it);
    if (s.status) continue;
    logger()->error("screenshot non salvato in {}: {}", s.path.string(), s.status.error().what());
    std::error_code ec;
    if (claimed) std::filesystem::remove(s.path, ec);  // the empty file that held the number
  }
}

}  // namespace

float autoshot_delay(std::string_view value) {
  float v = 0.0f;
  const char* end = value.data() + value.size();
  const auto r = std::from_chars(value.data(), end, v);
  // The whole value has to be a number: "30s" stops at the "s" and gives 6.
  if (r.ec != std::errc() || r.ptr != end) return 6.0f;
  // Written as v >= 1 so that NaN, which fails every comparison, falls to 1 as well.
  return v >= 1.0f ? v : 1.0f;
}

OwnScreenshots::~OwnScreenshots() {
  for (const Shot& shot : shots) {
    // file_size reports a missing file through `ec` instead of throwing, which must not happen in
    // a destructor. Such a file is simply skipped.
    std::error_code ec;
    // A picture written meanwhile replaces the file whole (renamed into
    // place), so a file still empty is only the claim.
    if (shot.claimed && std::filesystem::file_size(shot.path, ec) == 0 && !ec) {
      logger()->warn("screenshot non salvato in {}: il gioco è terminato prima", shot.path.string());
      std::filesystem::remove(shot.path, ec);
    }
  }
}

std::string key_shot_name(std::uint32_t number) { return fmt::format("quarn-{:03}.png", number); }

core::Result<std::uint32_t> claim_key_shot(const std::filesystem::path& dir, std::uint32_t from) {
  for (std::uint32_t n = from;; ++n) {
    const std::filesystem::path path = dir / key_shot_name(n);
    // O_EXCL makes the check and the creation one step, so two processes cannot both get the same
    // number.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return n;
    }
    // A taken name leads to the next number. Another error, such as a missing folder, would repeat
    // for each number, so it ends the search.
    if (errno != EEXIST) return core::Error::format("{}: {}", path.string(), std::strerror(errno));
    // Tested before ++n, which would wrap to 0 and search for ever in a full folder.
    if (n == std::numeric_limits<std::uint32_t>::max()) return core::Error("nessun numero libero");
  }
}

void take_key_shot(std::uint32_t& counter, engine::World& world) {
  std::error_code ec;
  // The error is not looked at here: if the folder is missing, the claim below fails and reports
  // it.
  std::filesystem::create_directories(kShotDir, ec);
  const auto number = claim_key_shot(kShotDir, counter);
  if (!number) {
    const std::filesystem::path wanted = std::filesystem::path(kShotDir) / key_shot_name(counter);
    logger()->error("screenshot non salvato in {}: {}", wanted.string(), number.error().what());
    return;
  }
  const std::filesystem::path path = std::filesystem::path(kShotDir) / key_shot_name(*number);
  // With 000 and 001 on disk and a counter of 0, number 2 is taken and the counter becomes 3. At
  // the largest value it stays put instead of wrapping to 0. A failed claim returns earlier and
  // leaves it unchanged.
  counter = *number == std::numeric_limits<std::uint32_t>::max() ? *number : *number + 1;
  logger()->info("screenshot -> {}", path.string());
  request_shot(world, path, true);
}

std::string debug_vec3(const core::Vec3d& v) {
  return fmt::format("DVec3({}, {}, {})", number(v.x), number(v.y), number(v.z));
}

void ScreenshotPlugin::build(engine::App& app) const {
  app.init_resource<OwnScreenshots>();
  app.add_message<engine::render::ScreenshotSaved>();
  app.add_systems(engine::Update, engine::systems(screenshot_on_key, auto_screenshot, report_screenshots));
}

}  // namespace quarn::plugins::screenshot
