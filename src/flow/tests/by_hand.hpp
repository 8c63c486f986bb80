#pragma once
// What the display tests that play the game by hand share: the real
// executable as a child process whose log is read as it comes, xdotool for
// the player's input, F12 screenshots taken on the game's own frames, and
// checks of what the pictures show. Every wait has a hang guard only: the
// steps themselves follow the game's lines.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <glm/vec2.hpp>

#include "run_client.hpp"
#include "world/camera/camera_plugin.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/core/vec.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/render/camera.hpp"

namespace quarn::game {

// xdotool on `display` (the test's own when empty).
inline bool xdotool(const std::string& args, const std::string& display = {}) {
  const std::string on = display.empty() ? std::string() : "DISPLAY=" + display + " ";
  return std::system((on + "timeout 30 xdotool " + args).c_str()) == 0;
}
inline bool have_xdotool() { return std::system("command -v xdotool >/dev/null 2>&1") == 0; }

// The game (or any program) as a child process, its log read as it comes.
// `display` is the X display its window is on (empty: the test's own) and
// `tag` names the kept screenshots (QUARN_TEST_SCREENSHOT_DIR/<tag>_<name>.png).
struct Game {
  pid_t pid = 0;
  int fd = -1;
  std::string out;
  std::filesystem::path dir;
  int shots = 0;
  std::string display;
  std::string tag = "loop";

  bool start(const std::vector<std::string>& args) { return testing::spawn_piped(args, dir, pid, fd); }
  ~Game() {
    // The whole log beside the pictures, for a look after the run.
    if (const char* keep = std::getenv("QUARN_TEST_SCREENSHOT_DIR")) {
      (void)core::write_file_atomic(std::filesystem::path(keep) / fmt::format("{}.log", tag), out);
    }
    if (pid <= 0) return;
    testing::end_child(pid);
    if (fd >= 0) ::close(fd);
  }
  bool x(const std::string& args) const { return xdotool(args, display); }
  void read_some() {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) return;
    char buf[8192];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
  }
  bool wait(const std::function<bool()>& done, std::chrono::seconds guard) {
    const auto until = std::chrono::steady_clock::now() + guard;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until || !testing::process_running(pid)) return done();
      read_some();
    }
    return true;
  }
  // `text` appears after byte `from` of the log.
  bool wait_text(const std::string& text, std::size_t from, std::chrono::seconds guard) {
    return wait([&] { return out.find(text, from) != std::string::npos; }, guard);
  }
  std::size_t count(const std::string& text, std::size_t from = 0) const {
    std::size_t n = 0;
    for (std::size_t at = out.find(text, from); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }
  // F12, and the picture once the game has written it. Also a frame barrier:
  // the frame drawn comes after every input sent before the key.
  std::optional<engine::Image> shot(const std::string& name) {
    using namespace std::chrono_literals;
    namespace fs = std::filesystem;
    const std::string line = fmt::format("screenshot -> screenshots/quarn-{:03}.png", shots);
    const fs::path file = dir / "screenshots" / fmt::format("quarn-{:03}.png", shots);
    ++shots;
    if (!x("key F12")) return std::nullopt;
    std::optional<engine::Image> image;
    wait(
        [&] {
          if (out.find(line) == std::string::npos) return false;
          if (auto bytes = core::read_file(file)) {
            if (auto decoded = engine::decode_image(*bytes)) image = std::move(*decoded);
          }
          return image.has_value();
        },
        120s);
    if (image) {
      if (const char* keep = std::getenv("QUARN_TEST_SCREENSHOT_DIR")) {
        std::error_code ec;
        fs::copy_file(file, fs::path(keep) / fmt::format("{}_{}.png", tag, name), fs::copy_options::overwrite_existing,
                      ec);
      }
    }
    return image;
  }
};

// A building site's yellow tint.
inline bool site_yellow(const std::array<std::uint8_t, 4>& p) { return p[0] > 150 && p[1] > 130 && p[2] < 110; }

struct Colours {
  std::size_t green = 0, red = 0, yellow = 0, all = 0;
};
// Ghost-like pixels in a box: the ghosts are bright and unlit, green over a
// good spot and red over a bad one; a building site is tinted yellow.
inline Colours colours_near(const engine::Image& img, glm::ivec2 c, int half) {
  Colours k;
  for (int y = c.y - half; y <= c.y + half; ++y) {
    for (int x = c.x - half; x <= c.x + half; ++x) {
      if (x < 0 || y < 0 || x >= int(img.width) || y >= int(img.height)) continue;
      const auto p = *img.pixel(std::uint32_t(x), std::uint32_t(y));
      ++k.all;
      if (p[1] > 150 && p[1] > p[0] + 50 && p[1] > p[2] + 20) ++k.green;
      if (p[0] > 150 && p[0] > p[1] + 80) ++k.red;
      if (site_yellow(p)) ++k.yellow;  // a building site's tint
    }
  }
  return k;
}

// The share of pixels in a box that differ between two pictures.
inline double changed_near(const engine::Image& a, const engine::Image& b, glm::ivec2 c, int half) {
  if (a.width != b.width || a.height != b.height) return 1.0;
  std::size_t n = 0, changed = 0;
  for (int y = c.y - half; y <= c.y + half; ++y) {
    for (int x = c.x - half; x <= c.x + half; ++x) {
      if (x < 0 || y < 0 || x >= int(a.width) || y >= int(a.height)) continue;
      const auto p = *a.pixel(std::uint32_t(x), std::uint32_t(y));
      const auto q = *b.pixel(std::uint32_t(x), std::uint32_t(y));
      ++n;
      int d = 0;
      for (int i = 0; i < 3; ++i) d = std::max(d, std::abs(int(p[i]) - int(q[i])));
      changed += d > 24;
    }
  }
  return n == 0 ? 0.0 : double(changed) / double(n);
}

// The middle of the territory's tint (the dark green the capital-placement
// view lays over the player's own territory) within `half` of `c`.
inline std::optional<glm::ivec2> territory_near(const engine::Image& img, glm::ivec2 c, int half) {
  glm::dvec2 sum(0.0);
  std::size_t n = 0;
  for (int y = c.y - half; y <= c.y + half; ++y) {
    for (int x = c.x - half; x <= c.x + half; ++x) {
      if (x < 0 || y < 0 || x >= int(img.width) || y >= int(img.height)) continue;
      const auto p = *img.pixel(std::uint32_t(x), std::uint32_t(y));
      if (p[1] > p[0] + 10 && p[1] >= p[2] && p[1] < 120) {
        sum += glm::dvec2(x, y);
        ++n;
      }
    }
  }
  if (n < 50) return std::nullopt;
  return glm::ivec2(sum / double(n));
}

// Where a planet direction shows in the start view (the camera before any input).
inline std::optional<glm::vec2> start_view_pixel(const core::Vec3d& d, glm::vec2 viewport) {
  const plugins::camera::OrbitCam cam = plugins::camera::OrbitCam::start_view(std::nullopt);
  const engine::Transform t = plugins::camera::orbit_transform(cam);
  engine::render::Camera c = plugins::camera::orbit_camera().camera;
  c.world_from_view = engine::GlobalTransform::from(t).matrix_relative_to(t.translation);
  return engine::render::world_to_viewport(c, viewport, glm::vec3(d * 12742.0 - t.translation));
}

inline std::string point(glm::ivec2 p) { return fmt::format("{} {}", p.x, p.y); }

// Screenshots until the view around `mid` holds still over two frames (the
// camera's easing is over), 40 at most; the last picture, none when a
// screenshot failed.
inline std::optional<engine::Image> settle(Game& g, const std::string& name, glm::ivec2 mid) {
  std::optional<engine::Image> view = g.shot(name + "_end");
  for (int still = 0, i = 0; still < 2 && i < 40; ++i) {
    auto next = g.shot(name + "_settle");
    if (!next || !view) return std::nullopt;
    still = changed_near(*view, *next, mid, 300) < 0.01 ? still + 1 : 0;
    view = std::move(next);
  }
  return view;
}


// The territory's centre on the planet from the server's line for it.
inline std::optional<core::Vec3d> territory_centre(const std::string& log, const std::string& player) {
  const std::string head = "territorio assegnato a " + player + ": lat ";
  const std::size_t at = log.find(head);
  double lat = 0.0, lon = 0.0;
  if (at == std::string::npos || std::sscanf(log.c_str() + at + head.size(), "%lf lon %lf", &lat, &lon) != 2) {
    return std::nullopt;
  }
  lat *= M_PI / 180.0;
  lon *= M_PI / 180.0;
  return core::Vec3d(std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon));
}

// From the start view down onto the player's territory as a player gets
// there: the pointer on the territory, the wheel (3 steps to a frame, a frame
// takes 3 wheel lines at most; the zoom keeps the point under the pointer),
// and twice on the way a middle-button drag that brings the territory's tint
// to the middle of the window. Down to about 5300 the camera still looks
// straight down, so the territory stays under the pointer. Ends with the
// pointer in the middle, on the territory; the text says what failed.
inline std::optional<std::string> zoom_onto_territory(Game& g, const core::Vec3d& centre) {
  auto first = g.shot("start");
  if (!first) return "no first screenshot";
  const glm::vec2 viewport(first->width, first->height);
  const glm::ivec2 mid(first->width / 2, first->height / 2);
  const auto on_screen = start_view_pixel(centre, viewport);
  if (!on_screen) return "the territory is not in the start view";
  int shot_no = 0;
  auto wheel = [&](int steps) {
    for (; steps > 0; steps -= 3) {
      if (!g.x(fmt::format("click --repeat {} --delay 10 4", std::min(steps, 3)))) return false;
      if (!g.shot(fmt::format("zoom_{}", shot_no++))) return false;
    }
    return settle(g, "zoom", mid).has_value();
  };
  glm::ivec2 seen(*on_screen);
  if (!g.x("mousemove " + point(seen)) || !g.shot("pointer")) return "the pointer did not reach the territory";
  int pans = 0;
  for (int steps : {11, 12, 19}) {
    if (!wheel(steps)) return "the wheel zoom did not settle";
    if (steps == 19) break;
    for (int i = 0; i < 8; ++i) {
      auto now = g.shot(fmt::format("territory_{}", pans));
      if (!now) return "no screenshot of the territory";
      const auto found = territory_near(*now, seen, 250);
      if (!found) return "the territory's tint is not in view";
      seen = *found;
      const glm::ivec2 off = mid - *found;
      if (std::abs(off.x) <= 4 && std::abs(off.y) <= 4) break;
      const glm::ivec2 to = *found + glm::ivec2(glm::vec2(off) * 0.6f);
      // The pointer comes to rest before the press: motion in the frame of
      // the press would already drag.
      if (!g.x("mousemove " + point(*found)) || !g.shot(fmt::format("pan_{}_at", pans)) || !g.x("mousedown 2") ||
          !g.shot(fmt::format("pan_{}_start", pans)) || !g.x("mousemove " + point(to)) ||
          !g.shot(fmt::format("pan_{}_moved", pans++)) || !g.x("mouseup 2")) {
        return "the middle-button drag failed";
      }
    }
    if (!g.x("mousemove " + point(mid)) || !g.shot("centred")) return "the pointer did not come to the middle";
  }
  return std::nullopt;
}

}  // namespace quarn::game
