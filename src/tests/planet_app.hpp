#pragma once
// An app with the planet's plugins over a synthetic planet: headless window,
// offscreen renderer on lavapipe (when `render`), the terrain, water and river
// materials, the orbit camera and the planet, and a sun. For tests and
// benchmarks of the planet as the game assembles it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "plugins/camera/camera_plugin.hpp"
#include "plugins/grass/grass_extension.hpp"
#include "plugins/ocean/ocean_plugin.hpp"
#include "plugins/planet/planet_plugin.hpp"
#include "plugins/rivers/rivers_plugin.hpp"
#include "plugins/shaders/game_shaders.hpp"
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

struct PlanetApp {
  engine::App app;

  PlanetApp(const std::filesystem::path& atlas_dir, const std::string& start, bool render = true,
            std::uint32_t size = 256, planet::PlanetConfig config = {}) {
    app.insert_resource(config);
    engine::DefaultPlugins d = engine::DefaultPlugins::headless();
    d.window.primary_window->resolution.physical_width = size;
    d.window.primary_window->resolution.physical_height = size;
    app.add_plugins(d);
    if (render) {
      engine::render::RenderPlugin rp;
      rp.options.validation = true;
      rp.shaders.add(game_shaders());
      app.add_plugins(std::move(rp));
      engine::render::DirectionalLight sun;
      sun.illuminance = 9000.0f;
      // Shining from the camera's side of the planet.
      app.world().spawn(engine::render::DirectionalLight3d{sun},
                        engine::Transform{}.looking_at({-0.3, -0.6, -0.75}, {0, 1, 0}));
    }
    app.insert_resource(camera::OrbitCam::start_view(start));
    app.insert_resource(planet::PlanetSources::from_dir(atlas_dir));
    app.add_plugins(grass::GrassPlugin{}, rivers::RiversPlugin{}, camera::OrbitCameraPlugin{}, planet::PlanetPlugin{},
                    ocean::OceanPlugin{});
  }

  // Updates until nothing is loading and something is drawn, for `frames` frames in a row.
  bool settle(std::chrono::seconds limit = std::chrono::seconds(60), int frames = 3) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int calm = 0;
    while (std::chrono::steady_clock::now() < end) {
      app.update();
      const auto& s = app.world().resource<planet::DebugStats>();
      calm = s.loading == 0 && s.visible > 0 ? calm + 1 : 0;
      if (calm >= frames) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
};

}  // namespace quarn::plugins::testing
