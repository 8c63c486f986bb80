/*
 * Lets a test supply model files as byte buffers, draw them and measure the picture. A test puts
 * bytes into the source it shares with the app, spawn_scene loads them by path and runs the app
 * until the scene is instantiated, and pixels reads the image back for coverage to judge. Because
 * the source is shared, files can be added after the app is built. Time moves by a fixed step per
 * update, so a number of updates stands for a known simulated time.
 */
#pragma once
// A headless app drawing offscreen on lavapipe with the scene, animation and
// particle plugins, reading its assets from memory; every test fails when the
// validation layer reported an error.

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/scene/animation.hpp"
#include "quarn/engine/scene/particles.hpp"
#include "quarn/engine/scene/scene.hpp"
#include "test_app.hpp"

namespace quarn::engine::scene::testing {

class MemorySource final : public AssetSource {
 public:
  // A second put under the same path replaces the earlier bytes.
  void put(std::string path, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(m_);
    files_[std::move(path)] = std::move(bytes);
  }
  core::Result<std::vector<std::uint8_t>> read(std::string_view path) const override {
    std::lock_guard lock(m_);
    auto it = files_.find(std::string(path));
    if (it == files_.end()) return core::Error::format("non trovato: {}", path);
    // Returns a copy made under the lock, so a later put cannot change bytes a reader already
    // holds.
    return it->second;
  }
  bool exists(std::string_view path) const override {
    std::lock_guard lock(m_);
    return files_.count(std::string(path)) != 0;
  }
  core::Result<std::vector<std::string>> read_directory(std::string_view) const override {
    return core::Error("non supportato");
  }
  bool is_directory(std::string_view) const override { return false; }
  std::string label() const override { return "memoria"; }

 private:
  // Mutable because the const read and exists lock it too.
  mutable std::mutex m_;
  std::map<std::string, std::vector<std::uint8_t>> files_;
};

struct SceneRenderApp : ::testing::Test {
  std::shared_ptr<MemorySource> source = std::make_shared<MemorySource>();
  App app;
  Entity camera;

  explicit SceneRenderApp(std::uint32_t size = 96) {
    register_asset_source(app, source);
    DefaultPlugins d = DefaultPlugins::headless();
    d.window.primary_window->resolution.physical_width = size;
    d.window.primary_window->resolution.physical_height = size;
    app.add_plugins(d);
    // Each update counts as 0.1 s whatever the real frame took: ten updates make one second.
    app.insert_resource(TimeUpdateStrategy::manual(0.1));
    render::RenderPlugin rp;
    rp.options.validation = true;
    // RenderPlugin goes first, since scene and particle drawing need it to be there already.
    app.add_plugins(std::move(rp), ScenePlugin{}, ParticlesPlugin{});
    render::Camera3d cam;
    cam.camera.clear_color = {0, 0, 0, 1};
    camera = app.world().spawn(cam, Transform::from_xyz(0, 0.5, 3).looking_at({0, 0.5, 0}, {0, 1, 0}));
    // A sun shining along -Z, on the faces the camera sees.
    app.world().spawn(render::DirectionalLight3d{}, Transform{});
  }
  ~SceneRenderApp() override {
    // The destructor body runs before the members are destroyed, so the renderer still exists
    // here.
    EXPECT_EQ(app.world().resource<render::RenderContext>().renderer->validation_errors(), 0u);
  }

  void look_from(glm::dvec3 eye, glm::dvec3 target, glm::dvec3 up = {0, 1, 0}) {
    app.world().insert(camera, Transform::from_translation(eye).looking_at(target, up));
  }
  AssetServer& server() { return app.world().resource_mut<AssetServer>(); }
  template <typename F>
  bool update_until(F done) {
    return engine::testing::update_until(app, done);
  }
  // Spawns a holder of scene 0 of `path` and waits until it is instantiated.
  Entity spawn_scene(const std::string& path, Transform at = {}) {
    const Entity holder = app.world().spawn(SceneRoot{server().load<GltfModel>(path)}, at, Visibility::Inherited);
    // Not fatal: after a failed wait the test goes on with a holder that has no instance.
    EXPECT_TRUE(update_until([&] { return app.world().has<SceneInstance>(holder); })) << path;
    return holder;
  }
  render::Pixels pixels() {
    auto p = app.world().resource_mut<render::RenderContext>().renderer->read_pixels();
    EXPECT_TRUE(p.ok());
    return p.ok() ? *p : render::Pixels{};
  }
  const render::FrameStats& stats() { return app.world().resource<render::RenderStats>().frame; }
};

// The share of a region's pixels whose channel `c` passes `min` (0-255).
inline double coverage(const render::Pixels& p, int c, std::uint8_t min, std::uint32_t x0, std::uint32_t y0,
                       std::uint32_t x1, std::uint32_t y1) {
  // x1 and y1 are excluded and a value equal to `min` counts. A region from (47, 47) to (50, 50)
  // has 9 pixels, so 5 hits give about 0.56.
  std::size_t hit = 0;
  std::size_t all = 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x, ++all) hit += p.at(x, y)[c] >= min ? 1 : 0;
  }
  // An empty region gives 0 instead of dividing by zero.
  return all ? double(hit) / double(all) : 0.0;
}

}  // namespace quarn::engine::scene::testing
