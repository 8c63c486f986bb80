// The single-player game in the test's process, drawn offscreen on lavapipe
// over the tools' assets: the capital ghost's colours while the capital is
// placed, then, in the game, what the territory's borders, the buildings and
// the units put on the screen, each found by hiding it for a frame. The
// checks share one game: it is started once for the suite, placed by hand,
// then founded by QUARN_AUTOPLACE. QUARN_TEST_SCREENSHOT_DIR keeps the frames
// the checks compare (game_*.png).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include <fmt/format.h>

#include "env_guard.hpp"
#include "game_assets.hpp"
#include "gameplay/borders/borders.hpp"
#include "gameplay/buildings/buildings_types.hpp"
#include "gameplay/buildings/placement/placement_types.hpp"
#include "gameplay/units/unit_equipment.hpp"
#include "gameplay/units/unit_registry.hpp"
#include "gameplay/veins/veins_types.hpp"
#include "kit/composite/cpu_particles.hpp"
#include "shared/session.hpp"
#include "test_client.hpp"
#include "test_dir.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/clock/clock_types.hpp"
#include "world/planet/planet_plugin.hpp"
#include "quarn/core/terrain_probe.hpp"
#include "quarn/engine/render/camera.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/render/renderer.hpp"
#include "quarn/engine/scene/particles.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/window.hpp"
#include "quarn/worldgen/planet.hpp"

namespace quarn::game {
namespace {

using namespace std::chrono_literals;
using engine::render::Pixels;

// While a flag is set, the entities of that kind are hidden (after every
// system of the frame that sets visibilities); clearing it shows them again.
struct HiddenInTest {
  bool units = false, buildings = false, borders = false;
};
template <typename Marker>
void hide_while(bool on, bool& was, engine::Query<engine::Mut<engine::Visibility>, engine::With<Marker>>& q) {
  if (on || was) {
    const engine::Visibility v = on ? engine::Visibility::Hidden : engine::Visibility::Inherited;
    for (auto vis : q) vis.set_if_neq(v);
  }
  was = on;
}
struct WasHidden {
  bool units = false, buildings = false, borders = false;
};
void hide_for_test(engine::Res<HiddenInTest> hide, engine::Local<WasHidden> was,
                   engine::Query<engine::Mut<engine::Visibility>, engine::With<plugins::units::Unit>> units,
                   engine::Query<engine::Mut<engine::Visibility>, engine::With<buildings::Building>> buildings,
                   engine::Query<engine::Mut<engine::Visibility>, engine::With<plugins::borders::BorderRibbon>> borders) {
  hide_while(hide->units, was->units, units);
  hide_while(hide->buildings, was->buildings, buildings);
  hide_while(hide->borders, was->borders, borders);
}

// A pixel changed when a channel moved by more than this (the frames carry
// a little noise from particles and clouds).
constexpr int kChanged = 24;
bool changed_at(const Pixels& a, const Pixels& b, std::size_t i) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(int(a.rgba[i * 4 + c]) - int(b.rgba[i * 4 + c])) > kChanged) return true;
  }
  return false;
}
// The share of the pixels in `mask` (all pixels when empty) that changed.
double share_changed(const Pixels& a, const Pixels& b, const std::vector<bool>& mask = {}) {
  if (a.rgba.size() != b.rgba.size() || a.rgba.empty()) return 0.0;
  std::size_t in = 0, changed = 0;
  for (std::size_t i = 0; i < a.rgba.size() / 4; ++i) {
    if (!mask.empty() && !mask[i]) continue;
    ++in;
    changed += changed_at(a, b, i);
  }
  return in == 0 ? 0.0 : double(changed) / double(in);
}

// The share of `mask` that hiding something changed: pixels that differ from
// the hidden frame both before and after it, and not between those two
// (terrain still arriving or particles moving are not counted).
double share_hidden(const Pixels& before, const Pixels& hidden, const Pixels& after, const std::vector<bool>& mask = {}) {
  if (before.rgba.size() != hidden.rgba.size() || after.rgba.size() != hidden.rgba.size() || hidden.rgba.empty()) {
    return 0.0;
  }
  std::size_t in = 0, changed = 0;
  for (std::size_t i = 0; i < hidden.rgba.size() / 4; ++i) {
    if (!mask.empty() && !mask[i]) continue;
    ++in;
    changed += changed_at(before, hidden, i) && changed_at(after, hidden, i) && !changed_at(before, after, i);
  }
  return in == 0 ? 0.0 : double(changed) / double(in);
}

struct Shared {
  core::TestDir work;
  std::filesystem::path old_cwd;
  core::EnvGuard env;
  std::unique_ptr<testing::Client> client;
  // The capital ghost's mean colour (r, g, b) over its own pixels.
  std::optional<glm::vec3> ghost_on_land, ghost_on_sea;
  std::string failure;  // why the suite could not reach the game
};
Shared* shared = nullptr;

class DisplayGame : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite() {
    if (!shared) return;
    shared->client.reset();
    std::error_code ec;
    std::filesystem::current_path(shared->old_cwd, ec);
    delete shared;
    shared = nullptr;
  }
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    ASSERT_TRUE(shared && shared->client && shared->failure.empty()) << (shared ? shared->failure : "not started");
  }

  static testing::Client& c() { return *shared->client; }
  static engine::World& w() { return c().w(); }
  static engine::render::Renderer& renderer() { return *w().resource_mut<engine::render::RenderContext>().renderer; }
  static glm::vec2 viewport() {
    for (const engine::Window& win : w().query<engine::Window>()) return glm::vec2(win.width(), win.height());
    return glm::vec2(0.0f);
  }
  static void point_at(std::optional<glm::vec2> p) {
    for (auto win : w().query<engine::Mut<engine::Window>>()) win->physical_cursor_position = p;
  }
  // The camera over `d` (a unit direction) at `distance` above the ground.
  static void look_at(const core::Vec3d& d, double distance) {
    auto& cam = w().resource_mut<plugins::camera::OrbitCam>();
    cam.lat = std::asin(std::clamp(d.y, -1.0, 1.0));
    cam.lon = std::atan2(d.x, d.z);
    cam.distance = cam.target_distance = distance;
  }
  // A drawn frame, after `frames` updates; kept as game_NAME.png when asked.
  static Pixels frame(const char* name, int frames = 3) {
    for (int i = 0; i < frames; ++i) c().app.update();
    auto pixels = renderer().read_pixels();
    EXPECT_TRUE(pixels) << name;
    if (!pixels) return {};
    if (const char* keep = std::getenv("QUARN_TEST_SCREENSHOT_DIR")) {
      (void)engine::render::write_png(std::filesystem::path(keep) / fmt::format("game_{}.png", name), *pixels);
    }
    return *pixels;
  }
  static std::optional<glm::vec2> project(const glm::dvec3& p) {
    for (auto [cam, at] : w().query<engine::render::Camera3d, engine::GlobalTransform>()) {
      if (!cam.active) continue;
      engine::render::Camera cm = cam.camera;
      cm.world_from_view = at.matrix_relative_to(at.translation);
      return engine::render::world_to_viewport(cm, viewport(), glm::vec3(p - at.translation));
    }
    return std::nullopt;
  }
  // A point on the ground (as the rings and buildings stand on it).
  static glm::dvec3 ground(const core::Vec3d& d) {
    const core::Vec3d n = glm::normalize(d);
    const float h = core::terrain_height_at(w().resource<core::TerrainHeights>(), n).value_or(0.0f);
    return n * (12742.0 + std::max(0.0, double(h)));
  }
  // Meshes drawn below entities with Marker: their models have loaded.
  template <typename Marker>
  static std::size_t meshes_below() {
    std::size_t n = 0;
    for (auto [e, mesh] : w().query<engine::Entity, engine::render::Mesh3d>()) {
      for (engine::Entity up = e; const auto* parent = w().get<engine::Parent>(up);) {
        up = parent->entity;
        if (w().get<Marker>(up)) {
          ++n;
          break;
        }
      }
    }
    return n;
  }
  static std::size_t building_meshes() { return meshes_below<buildings::Building>(); }
  static std::size_t rig_meshes() { return meshes_below<plugins::units::Unit>(); }
  static std::vector<bool> box_mask(const Pixels& p, glm::vec2 centre, float half) {
    std::vector<bool> mask(std::size_t(p.width) * p.height, false);
    for (int y = int(centre.y - half); y <= int(centre.y + half); ++y) {
      for (int x = int(centre.x - half); x <= int(centre.x + half); ++x) {
        if (x >= 0 && y >= 0 && x < int(p.width) && y < int(p.height)) mask[std::size_t(y) * p.width + x] = true;
      }
    }
    return mask;
  }
  // The ghost's own pixels: those that change when the pointer (and with it
  // the ghost) leaves the window and come back with it; their mean colour.
  // Frames until the ground in view stops refining: on a loaded host finer
  // tiles still arriving between two frames would read as what a check hides.
  static bool settle_ground() {
    int calm = 0;
    return c().run_until(
        [&] {
          const auto& stats = w().resource<plugins::planet::DebugStats>();
          const bool in = w().resource<plugins::planet::LodProgress>().settled() && stats.loading == 0;
          calm = in ? calm + 1 : 0;
          return calm >= 3;
        },
        60s);
  }
  // Whether a unit walks at the game's time.
  static bool a_unit_walks(bool visible_only) {
    const double t = w().resource<plugins::clock::GameClock>().time;
    for (auto [unit, vis] : w().query<plugins::units::Unit, engine::InheritedVisibility>()) {
      if ((vis.visible || !visible_only) && unit.route && unit.route->travelling(t)) return true;
    }
    return false;
  }
  // Where the units stand, in the registry's order.
  static std::vector<glm::dvec3> unit_positions() {
    std::vector<glm::dvec3> at;
    for (auto [unit, tf] : w().query<plugins::units::Unit, engine::GlobalTransform>()) at.push_back(tf.translation);
    return at;
  }
  // The camera close over the units' mean position.
  static void look_at_units() {
    glm::dvec3 mean(0.0);
    std::size_t n = 0;
    for (const glm::dvec3& p : unit_positions()) {
      mean += p;
      ++n;
    }
    if (n > 0) look_at(glm::normalize(mean / double(n)), 18.0);
  }
  static std::optional<glm::vec3> ghost_colour(const char* name) {
    settle_ground();
    const glm::vec2 centre = viewport() * 0.5f;
    point_at(centre);
    const Pixels with = frame(name);
    point_at(std::nullopt);
    const Pixels without = frame((std::string(name) + "_none").c_str());
    point_at(centre);
    const Pixels again = frame((std::string(name) + "_again").c_str());
    if (with.rgba.size() != without.rgba.size() || with.rgba.size() != again.rgba.size()) return std::nullopt;
    const std::vector<bool> near = box_mask(with, centre, 30.0f);
    glm::dvec3 sum(0.0);
    std::size_t n = 0;
    for (std::size_t i = 0; i < near.size(); ++i) {
      if (!near[i] || !changed_at(with, without, i) || !changed_at(again, without, i) || changed_at(with, again, i)) {
        continue;
      }
      sum += glm::dvec3(with.rgba[i * 4], with.rgba[i * 4 + 1], with.rgba[i * 4 + 2]);
      ++n;
    }
    if (n < 40) return std::nullopt;
    return glm::vec3(sum / double(n));
  }
};

// A point of deep sea east of the spawn, on the same planet.
core::Vec3d sea_point() {
  const core::Vec3d spawn = worldgen::planet_landmarks().spawn;
  const core::Vec3d east = glm::normalize(glm::cross(core::Vec3d(0, 1, 0), spawn));
  for (double a = 0.3; a < 1.2; a += 0.005) {
    const core::Vec3d d = glm::normalize(spawn * std::cos(a) + east * std::sin(a));
    bool deep = true;  // and deep all around, so coarse tiles agree
    for (double e : {-0.01, 0.0, 0.01}) {
      deep = deep && worldgen::planet_ground(1, glm::normalize(d + east * e)).height < -200;
    }
    if (deep) return d;
  }
  return spawn;
}

void DisplayGame::SetUpTestSuite() {
  if (!std::getenv("DISPLAY")) return;
  shared = new Shared;
  Shared& s = *shared;
  auto fail = [&](std::string why) { s.failure = std::move(why); };
  if (!testing::write_game_assets(s.work.path() / "assets")) return fail("assets not written");
  s.old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(s.work.path());  // the game reads assets/ from here
  s.env.set("QUARN_VK_VALIDATION", "1");
  s.env.set("QUARN_START", fmt::format("{},{},120", worldgen::kSpawnLatDeg, worldgen::kSpawnLonDeg));
  s.env.set("QUARN_AUTOTROOPS", "40");  // soldiers that march: units that walk
  s.env.unset("QUARN_AUTOPLACE");
  s.env.unset("QUARN_AUTOSHOT");
  s.env.unset("QUARN_HIDE");
  s.client = std::make_unique<testing::Client>("http://127.0.0.1:1", std::vector<std::string>{"quarn", "--sp"},
                                               std::function<void(const std::filesystem::path&)>{}, /*render=*/true);
  engine::App& app = s.client->app;
  // A small frame: lavapipe draws it in a fraction of the time.
  for (auto win : w().query<engine::Mut<engine::Window>>()) {
    win->resolution.physical_width = 800;
    win->resolution.physical_height = 450;
  }
  app.init_resource<HiddenInTest>();
  app.add_systems(engine::Update, engine::systems(hide_for_test).after(plugins::units::update_carry_labels));

  // Placing the capital: the ghost follows the pointer, green over land and
  // red over the sea.
  if (!c().run_until([] { return c().state() == AppState::TownHallPlacement && w().get_resource<placement::GhostState>(); },
                     90s)) {
    return fail("no capital placement");
  }
  point_at(viewport() * 0.5f);
  look_at(worldgen::planet_landmarks().spawn, 120.0);
  if (!c().run_until(
          [] {
            const auto* g = w().get_resource<placement::GhostState>();
            return g && g->at && g->valid && meshes_below<placement::TownHallGhost>() > 0;
          },
          60s)) {
    return fail("the ghost does not stand on land");
  }
  s.ghost_on_land = ghost_colour("ghost_land");
  look_at(sea_point(), 120.0);
  // Until the sea's heights are in, the spot counts as land.
  if (!c().run_until(
          [] {
            const auto* g = w().get_resource<placement::GhostState>();
            return g && g->at && !g->valid;
          },
          30s)) {
    return fail("the ghost over the sea is not refused");
  }
  s.ghost_on_sea = ghost_colour("ghost_sea");

  // Into the game: the capital founded at the territory's centre.
  s.env.set("QUARN_AUTOPLACE", "1");
  if (!c().run_until([] { return c().state() == AppState::InGame; }, 60s)) return fail("the game did not start");
}

TEST_F(DisplayGame, CapitalVeinsBorders) {
  ASSERT_TRUE(shared->ghost_on_land && shared->ghost_on_sea) << "the ghost's pixels were not found";
  const glm::vec3 land = *shared->ghost_on_land, sea = *shared->ghost_on_sea;
  EXPECT_GT(land.g, land.r + 30.0f) << "greenish over land: " << land.r << " " << land.g << " " << land.b;
  EXPECT_GT(sea.r, sea.g + 30.0f) << "reddish over the sea: " << sea.r << " " << sea.g << " " << sea.b;

  const Session& session = w().resource<Session>();
  ASSERT_TRUE(session.home && session.territory);
  const core::Vec3d capital = *session.home;
  look_at(capital, 350.0);
  // The hall and its walls stand, their models loaded, and the rings lie on the ground.
  ASSERT_TRUE(c().run_until(
      [] {
        return w().query<plugins::borders::BorderRibbon>().count() > 0 &&
               w().resource<buildings::BuildingRegistry>().entities.size() > 1 && building_meshes() > 0;
      },
      60s));
  // The ore veins are the client's own: generated for this world.
  EXPECT_FALSE(w().resource<veins::VeinRegistry>().veins.empty());
  ASSERT_TRUE(settle_ground()) << "hung: the ground around the capital keeps refining";

  const Pixels shown = frame("capital");
  w().resource_mut<HiddenInTest>().borders = true;
  const Pixels no_borders = frame("capital_no_borders");
  w().resource_mut<HiddenInTest>().borders = false;
  const Pixels borders_back = frame("capital_borders_back");
  w().resource_mut<HiddenInTest>().buildings = true;
  const Pixels no_buildings = frame("capital_no_buildings");
  w().resource_mut<HiddenInTest>().buildings = false;
  const Pixels buildings_back = frame("capital_buildings_back");

  // The rings' annulus on the screen: their centre lines, a few pixels wide.
  std::vector<bool> annulus(std::size_t(shown.width) * shown.height, false);
  std::size_t on_screen = 0;
  for (const plugins::borders::Ring& r : plugins::borders::session_rings(session)) {
    const core::Vec3d n = glm::normalize(r.centre);
    const core::Vec3d t1 = glm::normalize(glm::cross(std::abs(n.y) < 0.9 ? core::Vec3d(0, 1, 0) : core::Vec3d(1, 0, 0), n));
    const core::Vec3d t2 = glm::cross(n, t1);
    const double alpha = r.radius / 12742.0;
    for (int k = 0; k < 2048; ++k) {
      const double th = k * 2.0 * M_PI / 2048.0;
      const core::Vec3d d = std::cos(alpha) * n + std::sin(alpha) * (std::cos(th) * t1 + std::sin(th) * t2);
      const auto xy = project(ground(d));
      if (!xy || xy->x < 0 || xy->y < 0 || xy->x >= shown.width || xy->y >= shown.height) continue;
      ++on_screen;
      const auto m = box_mask(shown, *xy, 1.0f);
      for (std::size_t i = 0; i < m.size(); ++i) annulus[i] = annulus[i] || m[i];
    }
  }
  ASSERT_GT(on_screen, 100u) << "the rings are in view";
  EXPECT_GE(share_hidden(shown, no_borders, borders_back, annulus), 0.005) << "hiding the borders clears their annulus";

  const auto at = project(ground(capital));
  ASSERT_TRUE(at);
  EXPECT_GE(share_hidden(borders_back, no_buildings, buildings_back, box_mask(shown, *at, 60.0f)), 0.02)
      << "hiding the buildings clears the capital's box";
  EXPECT_EQ(renderer().validation_errors(), 0u);
}

TEST_F(DisplayGame, UnitsWalkAndCarry) {
  // The troops gather by the capital: look there first, as a test may run in
  // a process of its own, right after the suite's set-up left the camera over
  // the sea.
  const Session& session = w().resource<Session>();
  ASSERT_TRUE(session.home);
  look_at(*session.home, 350.0);
  // Close over the player's units, once some stand near the capital.
  ASSERT_TRUE(c().run_until([] { return w().resource<plugins::units::UnitRegistry>().entities.size() > 3; }, 60s))
      << "hung: no units by the capital";
  ASSERT_FALSE(unit_positions().empty());
  look_at_units();
  // Their models are in.
  ASSERT_TRUE(c().run_until([] { return rig_meshes() > 3; }, 30s)) << "hung: the units' models do not load";

  // Once the troops march (8 s of engine time after they were asked for),
  // half a second of engine time later the rigs have moved. The first frame
  // is the one the march was seen in: the march lasts a few seconds only.
  ASSERT_TRUE(c().run_until([] { return a_unit_walks(true); }, 60s)) << "hung: no unit walks";
  const Pixels before = frame("units_before", 0);
  std::vector<bool> rigs(std::size_t(before.width) * before.height, false);
  for (auto [unit, tf, vis] : w().query<plugins::units::Unit, engine::GlobalTransform, engine::InheritedVisibility>()) {
    if (!vis.visible) continue;
    const glm::dvec3 up = glm::normalize(tf.translation);
    const auto foot = project(tf.translation), head = project(tf.translation + up);
    if (!foot || !head) continue;
    const float half = std::max(8.0f, glm::distance(*foot, *head));
    const auto m = box_mask(before, (*foot + *head) * 0.5f, half);
    for (std::size_t i = 0; i < m.size(); ++i) rigs[i] = rigs[i] || m[i];
  }
  const double start = w().resource<engine::Time>().elapsed;
  ASSERT_TRUE(c().run_until([&] { return w().resource<engine::Time>().elapsed - start >= 0.5; }, 10s))
      << "hung: the engine's clock stands still";
  const Pixels after = frame("units_after", 0);
  const double moved = share_changed(before, after, rigs);
  EXPECT_GE(moved, 0.01) << "the rigs move between two frames 0.5 s of engine time apart";

  // Hiding the units changes the frame. Nothing that moves may pass under the
  // three frames: the units stand, the camera is over them, their models and
  // the ground are in, and no unit moved between the first frame and the last
  // (else, say when a walk began among them, the three are taken again).
  double units_share = 0.0;
  bool still = false;
  for (int attempt = 0; attempt < 20 && !still; ++attempt) {
    ASSERT_TRUE(c().run_until([] { return !a_unit_walks(false); }, 60s)) << "hung: the units never stop walking";
    look_at_units();
    ASSERT_TRUE(c().run_until([] { return rig_meshes() > 3; }, 30s)) << "hung: the units' models do not load";
    ASSERT_TRUE(settle_ground()) << "hung: the ground under the units keeps refining";
    const std::vector<glm::dvec3> standing = unit_positions();
    const Pixels shown = frame("units");
    w().resource_mut<HiddenInTest>().units = true;
    const Pixels hidden = frame("units_hidden");
    w().resource_mut<HiddenInTest>().units = false;
    const Pixels back = frame("units_back");
    still = unit_positions() == standing && !a_unit_walks(false);
    units_share = share_hidden(shown, hidden, back);
  }
  ASSERT_TRUE(still) << "hung: the units moved under twenty tries of the hide-and-show frames";
  EXPECT_GE(units_share, 0.005) << "hiding the units changes the frame";

  // The capital's chimney smokes, within the particle cap.
  const std::size_t particles = w().query<plugins::composite::Particle>().count();
  EXPECT_GE(particles, 1u);
  EXPECT_LE(particles, plugins::composite::kMaxParticles);
  // Its brazier burns on the GPU.
  EXPECT_GE(w().query<engine::scene::ParticleEffectInstance>().count(), 1u);
  EXPECT_EQ(renderer().validation_errors(), 0u);
  RecordProperty("units_share", std::to_string(units_share));
  RecordProperty("rigs_moved", std::to_string(moved));
  RecordProperty("particles", std::to_string(particles));
}

}  // namespace
}  // namespace quarn::game
