// The settlement loop played by hand: the real executable in single-player
// over the tools' planet of seed 1, its models and sounds, driven with xdotool
// alone (pointer moves, the wheel, quick clicks, keys), as a new player plays
// it. The embedded server gets a faster work balance through --balance. Each
// step waits on what the game logs, and on F12 screenshots, which are taken
// on a frame of the game's own and so also mark that a frame has passed.
// QUARN_TEST_SCREENSHOT_DIR keeps the pictures the checks read (loop_*.png).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "by_hand.hpp"
#include "env_guard.hpp"
#include "game_assets.hpp"
#include "run_client.hpp"
#include "settings/settings.hpp"
#include "test_dir.hpp"
#include "world/camera/camera_plugin.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/core/veins.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/render/camera.hpp"
#include "quarn/soundgen/sounds.hpp"

namespace quarn::game {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;





// The site's own tint in a box: pixels yellow in `site` that were not yellow
// before it stood there (the ring wall's site nearby is yellow in both), and
// how many of those are still yellow in `later`.
struct TintLeft {
  std::size_t tinted = 0, still = 0;
};
TintLeft site_tint_left(const engine::Image& before, const engine::Image& site, const engine::Image& later,
                        glm::ivec2 c, int half) {
  TintLeft t;
  for (int y = c.y - half; y <= c.y + half; ++y) {
    for (int x = c.x - half; x <= c.x + half; ++x) {
      if (x < 0 || y < 0 || x >= int(site.width) || y >= int(site.height)) continue;
      const auto xy = [&](const engine::Image& img) { return *img.pixel(std::uint32_t(x), std::uint32_t(y)); };
      if (!site_yellow(xy(site)) || site_yellow(xy(before))) continue;
      ++t.tinted;
      t.still += site_yellow(xy(later));
    }
  }
  return t;
}



// Where a point of the planet (planet units) shows through an orbit camera.
std::optional<glm::vec2> view_pixel(const plugins::camera::OrbitCam& cam, const core::Vec3d& p, glm::vec2 viewport) {
  const engine::Transform t = plugins::camera::orbit_transform(cam);
  engine::render::Camera c = plugins::camera::orbit_camera().camera;
  c.world_from_view = engine::GlobalTransform::from(t).matrix_relative_to(t.translation);
  return engine::render::world_to_viewport(c, viewport, glm::vec3(p - t.translation));
}


// The trees drawn within `half` of `c`, nearest first: the middles of the
// bright green blobs of their crowns (the ground is a far darker green).
std::vector<glm::ivec2> tree_spots(const engine::Image& img, glm::ivec2 c, int half) {
  auto leafy = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= int(img.width) || y >= int(img.height)) return false;
    const auto p = *img.pixel(std::uint32_t(x), std::uint32_t(y));
    return p[1] > 70 && p[1] > p[0] + 40 && p[1] > p[2] + 40;
  };
  struct Spot {
    glm::ivec2 at;
    int n;
  };
  std::vector<Spot> found;
  for (int y = c.y - half; y <= c.y + half; ++y) {
    for (int x = c.x - half; x <= c.x + half; ++x) {
      if (!leafy(x, y)) continue;
      int n = 0;
      for (int v = -2; v <= 2; ++v) {
        for (int u = -2; u <= 2; ++u) n += leafy(x + u, y + v);
      }
      if (n >= 20) found.push_back({{x, y}, n});
    }
  }
  // The fullest pixel of each blob, blobs at least 10 pixels apart.
  std::sort(found.begin(), found.end(), [](const Spot& a, const Spot& b) { return a.n > b.n; });
  std::vector<glm::ivec2> out;
  for (const Spot& s : found) {
    const bool apart = std::all_of(out.begin(), out.end(), [&](glm::ivec2 o) {
      return glm::length(glm::vec2(o - s.at)) >= 10.0f;
    });
    if (apart) out.push_back(s.at);
  }
  std::sort(out.begin(), out.end(), [&](glm::ivec2 a, glm::ivec2 b) {
    return glm::length(glm::vec2(a - c)) < glm::length(glm::vec2(b - c));
  });
  return out;
}

// A vein's rocks are light grey, a little blue; nothing else near them is
// (the ground and trees are green, the interface parchment, the fogged land
// darker). The rock pixel within `half` of `c` with most rock pixels around
// it: the middle of the largest rock.
bool rock_grey(const std::array<std::uint8_t, 4>& p) {
  const int lo = std::min({p[0], p[1], p[2]}), hi = std::max({p[0], p[1], p[2]});
  return lo > 100 && hi - lo < 32 && p[2] >= p[0];
}
std::optional<glm::ivec2> rock_near(const engine::Image& img, glm::ivec2 c, int half) {
  auto grey = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < int(img.width) && y < int(img.height) &&
           rock_grey(*img.pixel(std::uint32_t(x), std::uint32_t(y)));
  };
  std::optional<glm::ivec2> best;
  int best_n = 0;
  for (int y = c.y - half; y <= c.y + half; ++y) {
    for (int x = c.x - half; x <= c.x + half; ++x) {
      if (!grey(x, y)) continue;
      int n = 0;
      for (int v = -3; v <= 3; ++v) {
        for (int u = -3; u <= 3; ++u) n += grey(x + u, y + v);
      }
      if (n > best_n) {
        best_n = n;
        best = glm::ivec2(x, y);
      }
    }
  }
  if (best_n < 12) return std::nullopt;
  return best;
}

// The vein popover's parchment beside the pointer at `p` (it opens 14 pixels
// right of and below the pointer).
std::size_t parchment_beside(const engine::Image& img, glm::ivec2 p) {
  std::size_t n = 0;
  for (int y = p.y + 16; y <= p.y + 44; ++y) {
    for (int x = p.x + 16; x <= p.x + 70; ++x) {
      if (x < 0 || y < 0 || x >= int(img.width) || y >= int(img.height)) continue;
      const auto q = *img.pixel(std::uint32_t(x), std::uint32_t(y));
      n += q[0] > 190 && q[1] > 170 && q[2] > 120 && q[0] > q[2] + 25;
    }
  }
  return n;
}

std::string point(glm::ivec2 p) { return fmt::format("{} {}", p.x, p.y); }

// The camera as the orbit camera's own step leaves it: `zoom` wheel steps from
// the start view over `focus`, a middle drag of `drag` pixels, then `then_zoom`
// steps more with the pointer in the middle (the focus stays).
plugins::camera::OrbitCam camera_after(const core::Vec3d& focus, double zoom, glm::vec2 drag, double window_height,
                                       double then_zoom = 0.0) {
  plugins::camera::OrbitCam cam = plugins::camera::OrbitCam::start_view(std::nullopt);
  cam.lat = std::asin(std::clamp(focus.y, -1.0, 1.0));
  cam.lon = std::atan2(focus.x, focus.z);
  plugins::camera::OrbitControls in;
  in.zoom_steps = static_cast<float>(zoom);
  plugins::camera::OrbitContext ctx;
  ctx.window_height = window_height;
  ctx.dt = 1000.0;  // eased all the way
  plugins::camera::orbit_step(cam, in, ctx);
  in = {};
  in.pan_drag = drag;
  plugins::camera::orbit_step(cam, in, ctx);
  in = {};
  in.zoom_steps = static_cast<float>(then_zoom);
  plugins::camera::orbit_step(cam, in, ctx);
  return cam;
}

core::Vec3d focus_of(const plugins::camera::OrbitCam& cam) {
  return {std::cos(cam.lat) * std::sin(cam.lon), std::sin(cam.lat), std::cos(cam.lat) * std::cos(cam.lon)};
}

// The middle drag that takes the camera's focus from `from` to `to`, found
// with the camera's own rule (two Newton steps over a drag's effect).
glm::vec2 drag_between(const core::Vec3d& from, const core::Vec3d& to, double zoom, double window_height) {
  const core::Vec3d east = glm::normalize(core::Vec3d(from.z, 0.0, -from.x));
  const core::Vec3d north = glm::cross(from, east);
  auto offset = [&](glm::vec2 drag) {
    const core::Vec3d f = focus_of(camera_after(from, zoom, drag, window_height));
    return glm::dvec2(glm::dot(f - to, east), glm::dot(f - to, north)) * 12742.0;
  };
  glm::vec2 drag(0.0f);
  for (int i = 0; i < 3; ++i) {
    const glm::dvec2 o = offset(drag);
    const glm::dvec2 dx = (offset(drag + glm::vec2(10, 0)) - o) / 10.0;
    const glm::dvec2 dy = (offset(drag + glm::vec2(0, 10)) - o) / 10.0;
    const double det = dx.x * dy.y - dy.x * dx.y;
    if (std::abs(det) < 1e-12) break;
    drag -= glm::vec2((dy.y * o.x - dy.x * o.y) / det, (dx.x * o.y - dx.y * o.x) / det);
  }
  return drag;
}

double ground_distance(const core::Vec3d& a, const core::Vec3d& b) {
  return std::acos(std::clamp(glm::dot(a, b), -1.0, 1.0)) * 12742.0;
}

TEST(DisplayLoopByHand, FoundFellPlaceAndBuildWithThePlayersOwnInput) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  if (!have_xdotool()) GTEST_SKIP() << "xdotool not installed (scripts/install-deps.sh installs it)";
  core::TestDir dir;
  ASSERT_TRUE(testing::write_game_assets(dir.path() / "assets"));
  ASSERT_TRUE(soundgen::write_sounds(dir.path() / "assets"));
  // Work in seconds, not minutes: the balance file a player would give --balance.
  const fs::path balance = dir.path() / "fast.json";
  // A House of what the first deposits bring: one tree's wood and the stone
  // of a first load (a load is 10, but a busy run has seen a first load put
  // only 5 into the hall), carried in small loads (its construction rises
  // step by step), builders that look for goods again within seconds, and
  // villagers who run to the vein three times as fast. The house is placed
  // once the hall holds its whole cost: placing sends every selected villager
  // to build, and no more goods come in after that.
  constexpr int kHouseWood = 20, kHouseStone = 5;
  ASSERT_TRUE(core::write_file_atomic(balance, fmt::format(R"({{"work": {{"chop_secs": 4, "mine_secs": 4,
    "unload_secs": 1, "build_load_secs": 1, "build_work_secs": 6, "build_carry": 3, "supply_retry_secs": 3}},
    "people": {{"speeds": {{"Villager": {{"run": 0.078, "walk": 0.01}}}}}},
    "buildings": {{"House": {{"build_cost": [["Wood", {}], ["Stone", {}]]}}}}}})",
                                                               kHouseWood, kHouseStone)));
  core::EnvGuard env;
  env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
  env.set("QUARN_API_URL", "http://127.0.0.1:1");
  env.set("QUARN_NO_UPDATE_CHECK", "1");
  for (const char* v : {"QUARN_AUTOPLACE", "QUARN_AUTOTROOPS", "QUARN_AUTOSHOT", "QUARN_AUTOEXIT", "QUARN_START",
                        "QUARN_DEV", "QUARN_HIDE", "QUARN_BALANCE"}) {
    env.unset(v);
  }
  Game g;
  g.dir = dir.path();
  const auto wall_start = std::chrono::steady_clock::now();
  // One preset whatever the hardware detection finds: the same forest every run.
  ASSERT_TRUE(g.start({QUARN_BINARY, "--sp", "--balance", balance.string(), "--preset", "potato"}));

  // 1. The capital: zoom to the territory with the wheel, the pointer on it,
  //    and found it with one click once the ghost stands there green.
  ASSERT_TRUE(g.wait_text("ghost del town hall creato", 0, 300s)) << g.out;
  const std::regex territory(R"(territorio assegnato a \w+: lat (-?[0-9.]+) lon (-?[0-9.]+))");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(g.out, m, territory)) << g.out;
  const double lat = std::stod(m[1]) * M_PI / 180.0, lon = std::stod(m[2]) * M_PI / 180.0;
  const core::Vec3d centre(std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon));
  ASSERT_TRUE(xdotool("search --sync --name '^Quarn$' windowfocus --sync"));
  auto first = g.shot("start");
  ASSERT_TRUE(first);
  const glm::vec2 viewport(first->width, first->height);
  const glm::ivec2 mid(first->width / 2, first->height / 2);
  const auto on_screen = start_view_pixel(centre, viewport);
  ASSERT_TRUE(on_screen) << "the territory is not in the start view";
  // The wheel, 3 steps to a frame (a frame takes 3 wheel lines at most); the
  // zoom keeps the point under the pointer where it is, then the view settles.
  int shot_no = 0;
  // Negative steps zoom out.
  auto wheel = [&](int steps) {
    const int button = steps < 0 ? 5 : 4;
    for (steps = std::abs(steps); steps > 0; steps -= 3) {
      if (!xdotool(fmt::format("click --repeat {} --delay 10 {}", std::min(steps, 3), button))) return false;
      if (!g.shot(fmt::format("zoom_{}", shot_no++))) return false;
    }
    std::optional<engine::Image> view = g.shot("zoom_end");
    for (int still = 0, i = 0; still < 2 && i < 40; ++i) {
      auto next = g.shot("zoom_settle");
      if (!next || !view) return false;
      still = changed_near(*view, *next, mid, 300) < 0.01 ? still + 1 : 0;
      view = std::move(next);
    }
    return true;
  };
  // Down to about 5300 the camera still looks straight down: the territory
  // stays under the pointer; a middle-button drag brings it to the middle,
  // and the rest of the zoom goes straight down onto it.
  const glm::ivec2 start_at(*on_screen);
  ASSERT_TRUE(xdotool("mousemove " + point(start_at)));
  ASSERT_TRUE(g.shot("pointer"));  // the pointer is sampled on the territory before the wheel turns
  // Twice: find the tint and drag it toward the middle with the middle button
  // until it is there (the drag moves the ground about as far as the pointer),
  // then zoom on.
  glm::ivec2 seen = start_at;
  int pans = 0;
  for (int steps : {11, 12, 19}) {
    ASSERT_TRUE(wheel(steps));
    if (steps == 19) break;
    for (int i = 0; i < 8; ++i) {
      auto now = g.shot(fmt::format("territory_{}", pans));
      ASSERT_TRUE(now);
      const auto found = territory_near(*now, seen, 250);
      ASSERT_TRUE(found) << "the territory's tint is not in view";
      seen = *found;
      const glm::ivec2 off = mid - *found;
      if (std::abs(off.x) <= 4 && std::abs(off.y) <= 4) break;
      const glm::ivec2 to = *found + glm::ivec2(glm::vec2(off) * 0.6f);
      // The pointer comes to rest before the press: motion in the frame of the
      // press would already drag.
      ASSERT_TRUE(xdotool("mousemove " + point(*found)));
      ASSERT_TRUE(g.shot(fmt::format("pan_{}_at", pans)));
      ASSERT_TRUE(xdotool("mousedown 2"));
      ASSERT_TRUE(g.shot(fmt::format("pan_{}_start", pans)));
      ASSERT_TRUE(xdotool("mousemove " + point(to)));
      ASSERT_TRUE(g.shot(fmt::format("pan_{}_moved", pans++)));
      ASSERT_TRUE(xdotool("mouseup 2"));
    }
    ASSERT_TRUE(xdotool("mousemove " + point(mid)));
    ASSERT_TRUE(g.shot("centred"));
  }
  const glm::ivec2 aim = mid;
  auto ghost = g.shot("capital_ghost");
  ASSERT_TRUE(ghost);
  const Colours capital_ghost = colours_near(*ghost, aim, 40);
  EXPECT_GT(capital_ghost.green, 40u) << "the capital ghost is green over its territory";
  EXPECT_LT(capital_ghost.red, capital_ghost.green);
  std::size_t mark = g.out.size();
  ASSERT_TRUE(xdotool("click 1"));
  ASSERT_TRUE(g.wait_text("ha fondato la capitale", mark, 60s)) << g.out.substr(mark);
  const auto founded_wall = std::chrono::steady_clock::now();
  // The client's own line may come a frame after the server's.
  EXPECT_TRUE(g.wait_text("capitale fondata @", mark, 60s)) << g.out.substr(mark);
  g.shot("capital");

  // 2. The villagers: a drag rectangle around the hall; each corner sampled
  //    in a frame of its own (a shot between them), so that the pointer travels.
  const glm::ivec2 a = aim - glm::ivec2(260, 200), b = aim + glm::ivec2(260, 200);
  ASSERT_TRUE(xdotool("mousemove " + point(a) + " mousedown 1"));
  g.shot("drag_start");
  ASSERT_TRUE(xdotool("mousemove " + point(b)));
  auto rect = g.shot("drag_rect");
  ASSERT_TRUE(xdotool("mouseup 1"));
  auto selected = g.shot("selected");
  ASSERT_TRUE(rect && selected);

  // 3. A tree: right clicks on the trees drawn around the hall, nearest
  //    first, until one gives the wood-cutting order (each click answers with
  //    its order line).
  const std::regex wood(R"(assegno Wood Cutting a (\d+) unità \(albero cliccato\))");
  std::optional<int> cutters;
  auto in_ui = [&](glm::ivec2 p) {
    return p.y > int(viewport.y) - 260 || (p.x > int(viewport.x) - 280 && p.y < 290) || p.y < 20 || p.x < 10 ||
           p.x > int(viewport.x) - 10;
  };
  std::vector<glm::ivec2> trees;
  for (const glm::ivec2 p : tree_spots(*selected, aim, 330)) {
    if (!in_ui(p) && glm::length(glm::vec2(p - aim)) > 60.0f) trees.push_back(p);
  }
  ASSERT_FALSE(trees.empty()) << "no tree drawn around the hall";
  for (std::size_t i = 0; i < trees.size() && i < 30 && !cutters; ++i) {
    mark = g.out.size();
    const std::size_t before = g.count("units: ", mark);
    ASSERT_TRUE(xdotool("mousemove " + point(trees[i]) + " click 3"));
    if (!g.wait([&] { return g.count("units: ", mark) > before; }, 60s)) continue;
    std::smatch w;
    const std::string said = g.out.substr(mark);
    if (std::regex_search(said, w, wood)) cutters = std::stoi(w[1]);
  }
  ASSERT_TRUE(cutters) << "no right click found a tree\n" << g.out;
  EXPECT_GE(*cutters, 1) << "the drag selected villagers";
  mark = g.out.size();
  ASSERT_TRUE(g.wait_text("abbattuti dal server", mark, 240s)) << "the server felled no tree\n" << g.out.substr(mark);
  g.shot("felled");
  // The wood reaches the hall before the next order (an order drops what a
  // villager carries); the hall's first wood is what the house will take.
  const auto first_deposit = [&](const char* goods, std::size_t from, std::chrono::seconds guard) -> std::optional<int> {
    const std::regex stored(fmt::format(R"(TownHall \d+: primo deposito di (?:[^\n]*, )?(\d+) {}\b)", goods));
    std::smatch d;
    std::string said;
    if (!g.wait([&] { return std::regex_search(said = g.out.substr(from), d, stored); }, guard)) return std::nullopt;
    return std::stoi(d[1]);
  };
  const auto wood_stored = first_deposit("Wood", mark, 240s);
  ASSERT_TRUE(wood_stored) << "no wood reached the hall\n" << g.out.substr(mark);
  ASSERT_GE(*wood_stored, kHouseWood) << "the first wood in the hall pays for the house";


  // 4. Stone: the stone vein nearest the hall, where the client's vein records
  //    put it (the generation the client runs, over the same seed and atlas),
  //    brought into view with a middle drag and the wheel as a player would;
  //    a right click on its drawn rocks sends the villagers to quarry it.
  const std::regex founded(R"(capitale fondata @ \[([-0-9.e]+), ([-0-9.e]+), ([-0-9.e]+)\])");
  std::smatch fm;
  ASSERT_TRUE(std::regex_search(g.out, fm, founded)) << g.out;
  const core::Vec3d hall = glm::normalize(core::Vec3d(std::stod(fm[1]), std::stod(fm[2]), std::stod(fm[3])));
  const std::regex seeded(R"(mondo con seme (\d+))");
  std::smatch sm;
  ASSERT_TRUE(std::regex_search(g.out, sm, seeded)) << g.out;
  const core::WorldVeins veins = core::load_or_generate_veins(std::stoull(sm[1]), dir.path() / "assets" / "atlas");
  std::optional<core::Vein> stone;
  for (const core::Vein& v : veins.veins) {
    if (v.kind != core::VeinKind::Stone) continue;
    if (!stone || ground_distance(v.position, hall) < ground_distance(stone->position, hall)) stone = v;
  }
  ASSERT_TRUE(stone) << "the world has no stone vein";
  const double stone_away = ground_distance(stone->position, hall);
  ASSERT_LT(stone_away, 200.0) << "the nearest stone vein is too far from the hall to walk to";
  const double zoom_steps = 42.0 * net::Settings{}.controls.zoom_speed;
  const glm::vec2 to_vein = drag_between(hall, stone->position, zoom_steps, viewport.y);
  RecordProperty("stone_vein", fmt::format("{:x}, {:.0f} units from the hall, drag {:.0f} {:.0f}", stone->id,
                                           stone_away, to_vein.x, to_vein.y));
  auto pan = [&](glm::vec2 by, const std::string& name) {
    const glm::ivec2 from = mid - glm::ivec2(by * 0.5f);
    const glm::ivec2 to = from + glm::ivec2(by);
    return xdotool("mousemove " + point(from)) && g.shot(name + "_at") && xdotool("mousedown 2") &&
           g.shot(name + "_start") && xdotool("mousemove " + point(to)) && g.shot(name + "_moved") &&
           xdotool("mouseup 2") && xdotool("mousemove " + point(mid)) && g.shot(name + "_done");
  };
  ASSERT_TRUE(pan(to_vein, "to_vein"));
  ASSERT_TRUE(wheel(3));
  auto vein_view = g.shot("vein_view");
  ASSERT_TRUE(vein_view);
  const auto predicted = view_pixel(camera_after(hall, zoom_steps, to_vein, viewport.y, 3.0 * net::Settings{}.controls.zoom_speed),
                                    stone->position * 12742.0, viewport);
  ASSERT_TRUE(predicted) << "the vein is behind the camera";
  const auto rock = rock_near(*vein_view, glm::ivec2(*predicted), 150);
  ASSERT_TRUE(rock) << "no rocks drawn near " << point(glm::ivec2(*predicted)) << ", where the vein should show";
  RecordProperty("vein_on_screen", fmt::format("predicted {}, rocks at {}", point(glm::ivec2(*predicted)), point(*rock)));
  // The pointer on the rocks opens the vein's popover; a right click there
  // sends the selected villagers to quarry it.
  ASSERT_TRUE(xdotool("mousemove " + point(*rock)));
  g.shot("vein_hover_try");
  auto hover = g.shot("vein_hover");
  ASSERT_TRUE(hover);
  EXPECT_GT(parchment_beside(*hover, *rock), 200u) << "the vein's popover opens beside the pointer on its rocks";
  mark = g.out.size();
  const std::size_t orders = g.count("units: ", mark);
  ASSERT_TRUE(xdotool("click 3"));
  ASSERT_TRUE(g.wait([&] { return g.count("units: ", mark) > orders; }, 60s)) << "the right click gave no order";
  const std::regex mining(R"(assegno Mining a (\d+) unità)");
  std::smatch mm;
  const std::string ordered = g.out.substr(mark);
  ASSERT_TRUE(std::regex_search(ordered, mm, mining)) << "a right click on the vein's rocks is no mining order\n"
                                                      << ordered;
  EXPECT_EQ(std::stoi(mm[1]), *cutters) << "every selected villager goes quarrying";
  const std::size_t quarrying = mark;
  g.shot("vein_ordered");
  // Back over the hall, as the camera stood before.
  ASSERT_TRUE(wheel(-3));
  ASSERT_TRUE(pan(-to_vein, "to_hall"));
  // The first stone reaches the hall: a carry of what the villagers
  // quarried, and with the wood before it the house's whole cost.
  const auto stone_stored = first_deposit("Stone", quarrying, 300s);
  ASSERT_TRUE(stone_stored) << "no stone reached the hall\n" << g.out.substr(quarrying);
  ASSERT_GE(*stone_stored, kHouseStone) << "the first stone in the hall pays for the house";
  g.shot("stone_stored");

  // The population limit the settlement panel shows before the house.
  const std::regex panel(R"(pannello del villaggio \d+: popolazione (\d+) / (\d+))");
  auto last_limit = [&]() -> std::optional<int> {
    std::optional<int> limit;
    for (auto it = std::sregex_iterator(g.out.begin(), g.out.end(), panel); it != std::sregex_iterator(); ++it) {
      limit = std::stoi((*it)[2]);
    }
    return limit;
  };
  ASSERT_TRUE(g.wait([&] { return last_limit().has_value(); }, 60s)) << "the settlement panel shows no limit";
  const int limit_before = *last_limit();

  // 5. A house: the House key, the ghost moved over spots until it stands
  //    green, one click; the site is accepted with the selected villagers as builders.
  mark = g.out.size();
  ASSERT_TRUE(xdotool("key c"));
  std::optional<glm::ivec2> spot;
  std::optional<engine::Image> ghost_at_spot;
  for (int ring = 0; ring < 5 && !spot; ++ring) {
    for (int k = 0; k < 12 && !spot; ++k) {
      const double ang = (k + 0.5 * ring) * M_PI / 6.0;
      const double r = 120.0 + 50.0 * ring;
      const glm::ivec2 p = aim + glm::ivec2(int(r * std::cos(ang)), int(0.8 * r * std::sin(ang)));
      if (in_ui(p)) continue;
      ASSERT_TRUE(xdotool("mousemove " + point(p)));
      g.shot("house_try");
      auto s = g.shot("house_ghost");
      ASSERT_TRUE(s);
      const Colours c = colours_near(*s, p, 30);
      if (c.green <= 40 || c.red >= 10) continue;
      // Green: one click. A carried-goods label under the pointer takes the
      // click as the interface's, as it would a player's; then on to the next spot.
      const std::size_t before = g.out.size();
      ASSERT_TRUE(xdotool("click 1"));
      g.shot("house_click");
      g.shot("house_click");
      if (g.out.find("piazzo House con", before) != std::string::npos) {
        spot = p;
        ghost_at_spot = std::move(s);
      }
    }
  }
  ASSERT_TRUE(spot) << "no green spot took the house\n" << g.out.substr(mark);
  const std::size_t placing = g.out.rfind("piazzo House con");
  ASSERT_TRUE(g.wait_text("nuovo edificio proprio: piazzatura conclusa", placing, 60s)) << g.out.substr(placing);
  const std::regex builders(R"(piazzo House con (\d+) costruttori)");
  std::smatch bm;
  const std::string placed = g.out.substr(placing);
  ASSERT_TRUE(std::regex_search(placed, bm, builders)) << placed;
  EXPECT_EQ(std::stoi(bm[1]), *cutters) << "every selected villager goes to build";
  auto site = g.shot("site");
  ASSERT_TRUE(site);
  const Colours at_site = colours_near(*site, *spot, 30);
  EXPECT_LT(at_site.green, 10u) << "the ghost gave way to the site";
  EXPECT_GT(at_site.yellow, 40u) << "the site stands there, tinted";

  // 6. The builders carry the wood from the hall: the construction
  //    rises, the house completes, and the panel's population limit rises.
  const std::regex rising(R"(cantiere House (\d+): costruzione al (\d+)%)");
  ASSERT_TRUE(g.wait([&] { return std::regex_search(g.out.substr(placing), rising); }, 300s))
      << "the construction never rose\n" << g.out.substr(placing);
  ASSERT_TRUE(g.wait_text("edificio proprio completato: House", placing, 300s))
      << "the house never completed\n" << g.out.substr(placing);
  const double loop_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - founded_wall).count();
  // The loop in game time: from the start the founding gives the game to the
  // game clock's time at the house's completion.
  const std::regex started(R"(partita avviata \(game_time=([0-9.e+]+)\))");
  const std::regex completed(R"(edificio proprio completato: House \d+ \(ora di gioco ([0-9]+) s\))");
  std::smatch t0, t1;
  const std::string after_placing = g.out.substr(placing);
  ASSERT_TRUE(std::regex_search(g.out, t0, started)) << g.out;
  ASSERT_TRUE(std::regex_search(after_placing, t1, completed)) << after_placing;
  const double loop_game = std::stod(t1[1]) - std::stod(t0[1]);
  EXPECT_GT(loop_game, 0.0) << "the game clock ran through the loop";
  ASSERT_TRUE(g.wait([&] { return last_limit() > limit_before; }, 120s))
      << "the population limit stayed at " << limit_before << "\n" << g.out.substr(placing);
  const int limit_after = *last_limit();
  // The finished house is drawn afresh without the site's tint; some frames
  // for its model to load.
  std::optional<engine::Image> house;
  Colours at_house;
  TintLeft tint;
  for (int i = 0; i < 20; ++i) {
    house = g.shot("house");
    ASSERT_TRUE(house);
    at_house = colours_near(*house, *spot, 30);
    tint = site_tint_left(*ghost_at_spot, *site, *house, *spot, 30);
    if (tint.still * 10 < tint.tinted && changed_near(*site, *house, *spot, 30) > 0.2) break;
  }
  EXPECT_GT(tint.tinted, 40u) << "the site had a tint of its own";
  EXPECT_LT(tint.still * 10, tint.tinted) << "the finished house is no longer tinted as a site: " << tint.still
                                          << " of " << tint.tinted << " tinted pixels still yellow";
  EXPECT_LT(at_house.green, 10u);
  EXPECT_GT(changed_near(*site, *house, *spot, 30), 0.2) << "the house stands where the site stood";
  RecordProperty("population_limit", fmt::format("{} -> {}", limit_before, limit_after));

  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  RecordProperty("wall_seconds", std::to_string(wall));
  RecordProperty("loop", fmt::format("{:.0f} game minutes, {:.0f} s wall", loop_game / 60.0, loop_wall));
  std::printf("loop from the founding to the house: %.0f game minutes, %.0f s wall (%.0f s from the start)\n",
              loop_game / 60.0, loop_wall, wall);
  RecordProperty("screenshots", std::to_string(g.shots));
}

}  // namespace
}  // namespace quarn::game
