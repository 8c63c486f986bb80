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

#include <chrono>
#include <cmath>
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
#include "test_dir.hpp"
#include "world/camera/camera_plugin.hpp"
#include "quarn/core/file_io.hpp"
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

TEST(DisplayLoopByHand, FoundFellPlaceAndBuildWithThePlayersOwnInput) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  if (!have_xdotool()) GTEST_SKIP() << "xdotool not installed (scripts/install-deps.sh installs it)";
  core::TestDir dir;
  ASSERT_TRUE(testing::write_game_assets(dir.path() / "assets"));
  ASSERT_TRUE(soundgen::write_sounds(dir.path() / "assets"));
  // Work in seconds, not minutes: the balance file a player would give --balance.
  const fs::path balance = dir.path() / "fast.json";
  // A House of one tree's wood, carried in small loads (its construction
  // rises step by step), and builders that look for goods again within seconds.
  ASSERT_TRUE(core::write_file_atomic(balance, R"({"work": {"chop_secs": 4, "mine_secs": 4, "unload_secs": 1,
    "build_load_secs": 1, "build_work_secs": 6, "build_carry": 3, "supply_retry_secs": 3},
    "buildings": {"House": {"build_cost": [["Wood", 20]]}}})"));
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
  auto wheel = [&](int steps) {
    for (; steps > 0; steps -= 3) {
      if (!xdotool(fmt::format("click --repeat {} --delay 10 4", std::min(steps, 3)))) return false;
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

  // 3. A tree: right clicks around the hall until one lands on a tree (each
  //    click answers with its order line); a vein found on the way is kept for the stone.
  const std::regex wood(R"(assegno Wood Cutting a (\d+) unità \(albero cliccato\))");
  std::optional<glm::ivec2> vein_at;
  std::optional<int> cutters;
  auto in_ui = [&](glm::ivec2 p) {
    return p.y > int(viewport.y) - 260 || (p.x > int(viewport.x) - 280 && p.y < 290) || p.y < 20 || p.x < 10 ||
           p.x > int(viewport.x) - 10;
  };
  for (int ring = 0; ring < 4 && !cutters; ++ring) {
    for (int k = 0; k < 16 && !cutters; ++k) {
      const double ang = (k + 0.5 * ring) * M_PI / 8.0;
      const double r = 150.0 + 60.0 * ring;
      const glm::ivec2 p = aim + glm::ivec2(int(r * std::cos(ang)), int(0.8 * r * std::sin(ang)));
      if (in_ui(p)) continue;
      mark = g.out.size();
      const std::size_t before = g.count("units: ", mark);
      ASSERT_TRUE(xdotool("mousemove " + point(p) + " click 3"));
      if (!g.wait([&] { return g.count("units: ", mark) > before; }, 60s)) continue;
      const std::string said = g.out.substr(mark);
      std::smatch w;
      if (std::regex_search(said, w, wood)) cutters = std::stoi(w[1]);
      if (!vein_at && said.find("assegno Mining a") != std::string::npos) vein_at = p;
    }
  }
  ASSERT_TRUE(cutters) << "no right click found a tree\n" << g.out;
  EXPECT_GE(*cutters, 1) << "the drag selected villagers";
  mark = g.out.size();
  ASSERT_TRUE(g.wait_text("abbattuti dal server", mark, 240s)) << "the server felled no tree\n" << g.out.substr(mark);
  g.shot("felled");
  // The wood reaches the hall before the next order (an order drops what a villager carries).
  const std::regex stored_wood(R"(TownHall (\d+): primo deposito di[^\n]* Wood)");
  ASSERT_TRUE(g.wait([&] { return std::regex_search(g.out.substr(mark), stored_wood); }, 240s))
      << "no wood reached the hall\n" << g.out.substr(mark);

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

  // 4. A house: the House key, the ghost moved over spots until it stands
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

  // 5. The builders carry the wood from the hall: the construction
  //    rises, the house completes, and the panel's population limit rises.
  const std::regex rising(R"(cantiere House (\d+): costruzione al (\d+)%)");
  ASSERT_TRUE(g.wait([&] { return std::regex_search(g.out.substr(placing), rising); }, 300s))
      << "the construction never rose\n" << g.out.substr(placing);
  ASSERT_TRUE(g.wait_text("edificio proprio completato: House", placing, 300s))
      << "the house never completed\n" << g.out.substr(placing);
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
  RecordProperty("screenshots", std::to_string(g.shots));
  if (vein_at) RecordProperty("vein", point(*vein_at));
}

}  // namespace
}  // namespace quarn::game
