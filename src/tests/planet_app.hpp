#pragma once
// An app with the planet's plugins over a synthetic planet: headless window,
// offscreen renderer on lavapipe (when `render`), the terrain, water and river
// materials, the clock with its sun, the planet and the orbit camera. For tests and
// benchmarks of the planet as the game assembles it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/shaders/game_shaders.hpp"
#include "test_dir.hpp"
#include "world/camera/camera_plugin.hpp"
#include "world/clock/clock_plugin.hpp"
#include "world/grass/grass_extension.hpp"
#include "world/ocean/ocean_plugin.hpp"
#include "world/planet/planet_plugin.hpp"
#include "world/rivers/rivers_plugin.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/worldgen/planet.hpp"

namespace quarn::plugins::testing {

// Writes the synthetic planet (refined `detail` radians around the spawn) into dir.
inline bool write_synthetic_planet(const std::filesystem::path& dir, double detail = 0.03) {
  worldgen::PlanetOptions o;
  o.seed = 1;
  o.detail_radius = detail;
  o.max_level = 6;
  return worldgen::write_planet(dir, o).ok();
}

// The synthetic planet's atlas folder shared by every test of one run,
// written on first use (empty when it could not be written).
inline const std::filesystem::path& synthetic_atlas() {
  static core::TestDir dir;
  static const std::filesystem::path atlas = write_synthetic_planet(dir.path()) ? dir.path() / "atlas" : std::filesystem::path{};
  return atlas;
}

// The headless window of `width` × `height` pixels and, when `render`, the
// offscreen renderer with validation and the game's shaders.
inline void add_headless_view(engine::App& app, std::uint32_t width, std::uint32_t height, bool render) {
  engine::DefaultPlugins d = engine::DefaultPlugins::headless();
  d.window.primary_window->resolution.physical_width = width;
  d.window.primary_window->resolution.physical_height = height;
  app.add_plugins(d);
  if (!render) return;
  engine::render::RenderPlugin rp;
  rp.options.validation = true;
  rp.shaders.add(game_shaders());
  app.add_plugins(std::move(rp));
}

struct PlanetApp {
  // Day 194 of the year: the sun over 12 E at 40271 s, over the far side at 83471 s.
  static constexpr double kAfternoon = 194 * 86400.0 + 38000.0;
  static constexpr double kMidnight = 194 * 86400.0 + 83471.0;

  engine::App app;

  PlanetApp(const std::filesystem::path& atlas_dir, const std::string& start, bool render = true,
            std::uint32_t size = 256, planet::PlanetConfig config = {}) {
    app.insert_resource(config);
    add_headless_view(app, size, size, render);
    // Early afternoon over the start view, held there.
    app.insert_resource(clock::GameClock{kAfternoon, 60.0, true});
    app.insert_resource(camera::OrbitCam::start_view(start));
    app.insert_resource(planet::PlanetSources::from_dir(atlas_dir));
    app.add_plugins(grass::GrassPlugin{}, rivers::RiversPlugin{}, clock::ClockPlugin{}, planet::PlanetPlugin{},
                    ocean::OceanPlugin{}, camera::OrbitCameraPlugin{});
  }

  // Updates until every chunk the walk wants is in and something is drawn, for
  // `frames` frames in a row, then draws one frame of the settled planet. The
  // cameras draw nothing while it waits: lavapipe's frames are what a wait
  // costs most.
  bool settle(std::chrono::seconds limit = std::chrono::seconds(60), int frames = 2) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int calm = 0;
    std::vector<engine::Entity> paused;
    bool settled = false;
    while (!settled && std::chrono::steady_clock::now() < end) {
      app.update();
      for (auto [e, cam] : app.world().query<engine::Entity, engine::Mut<engine::render::Camera3d>>()) {
        if (!cam.read().active) continue;
        cam->active = false;
        paused.push_back(e);
      }
      const auto& s = app.world().resource<planet::DebugStats>();
      const bool wanted_in = app.world().resource<planet::LodProgress>().settled();
      calm = wanted_in && s.loading == 0 && s.visible > 0 ? calm + 1 : 0;
      settled = calm >= frames;
      if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (engine::Entity e : paused) {
      if (auto* cam = app.world().get_mut<engine::render::Camera3d>(e)) cam->active = true;
    }
    app.update();
    return settled;
  }
};

}  // namespace quarn::plugins::testing
