/*
 * Runs GraphicsPlugin in headless apps and checks that changes to the settings resource reach the
 * materials, camera, sun and window. Each test builds a fixture with its starting settings, calls
 * update once to apply them, then edits the resource and updates again to see what changed. Two
 * fixtures share this pattern: one holds only the three materials, the other the scene objects and
 * a settings folder. No renderer runs, so the tests read the components and play the renderer's
 * part themselves where it matters.
 */
#include "world/graphics/graphics_plugin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <tuple>

#include "shared/console_types.hpp"
#include "test_dir.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/grass/grass_extension.hpp"
#include "world/ocean/ocean_plugin.hpp"
#include "world/rivers/rivers_plugin.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::plugins::graphics {
namespace {

// An app with one material of each kind the quality levels act on. The world reference is
// initialised from app, so app has to stay declared before it.
struct Materials {
  engine::App app;
  engine::World& w = app.world();
  engine::Handle<grass::GrassMaterial> terrain;
  engine::Handle<ocean::WaterMaterial> water;
  engine::Handle<rivers::RiverMaterial> river;
  explicit Materials(const net::Settings& settings) {
    app.add_plugins(engine::MinimalPlugins{});
    app.insert_resource(settings);
    app.add_plugins(material::MaterialPlugin<grass::GrassExtension>{}, material::MaterialPlugin<ocean::WaterExtension>{},
                    material::MaterialPlugin<rivers::RiverExtension>{});
    // The materials exist before the first update, so the initial application already finds them.
    terrain = w.resource_mut<engine::Assets<grass::GrassMaterial>>().add(grass::GrassMaterial{});
    water = w.resource_mut<engine::Assets<ocean::WaterMaterial>>().add(ocean::WaterMaterial{});
    river = w.resource_mut<engine::Assets<rivers::RiverMaterial>>().add(rivers::RiverMaterial{});
    app.add_plugins(GraphicsPlugin{});
  }
  // The quality values in the order terrain, water, river, which the expected arrays below follow.
  std::array<float, 3> quality() {
    return {w.resource<engine::Assets<grass::GrassMaterial>>().get(terrain)->extension.quality.x,
            w.resource<engine::Assets<ocean::WaterMaterial>>().get(water)->extension.quality.x,
            w.resource<engine::Assets<rivers::RiverMaterial>>().get(river)->extension.quality.x};
  }
};

TEST(GraphicsSettings, QualityTablesAndLevelsAboveTheTable) {
  // Each entry is level, expected ground quality, expected water quality. Level 9 lies past the
  // end and must give the same values as level 4, the last one.
  for (const auto& [level, ground, water] : {std::tuple<std::uint8_t, float, float>{0, 0.0f, 0.0f}, {1, 0.5f, 0.55f},
                                             {2, 1.0f, 1.0f}, {3, 1.4f, 1.0f}, {4, 1.8f, 1.0f}, {9, 1.8f, 1.0f}}) {
    EXPECT_EQ(ground_detail_quality(level), ground) << +level;
    EXPECT_EQ(water_quality(level), water) << +level;
  }
}

// The first frame applies the levels; later only a changed graphics block counts, and
// the message says whether the terrain must be rebuilt.
TEST(GraphicsSettings, MaterialsFollowTheLevelsAndChangesAreSent) {
  net::Settings settings;
  settings.graphics.ground_detail = 4;
  settings.graphics.water = 1;
  Materials m(settings);
  std::uint64_t seen = 0;
  // Works as a cursor over message ids: seen remembers where the previous call stopped. The start
  // is raised to oldest_id because messages may have been dropped since, and asking for those ids
  // would be invalid.
  auto sent = [&] {  // the messages since the last call
    std::vector<bool> out;
    const auto& msgs = m.w.resource<engine::Messages<GraphicsChanged>>();
    for (std::uint64_t id = std::max(seen, msgs.oldest_id()); id < msgs.next_id(); ++id) {
      out.push_back(msgs.at(id).rebuild_terrain);
    }
    seen = msgs.next_id();
    return out;
  };
  m.app.update();
  // Ground level 4 gives 1.8 and water level 1 gives 0.55; the river shares the water level.
  EXPECT_EQ(m.quality(), (std::array<float, 3>{1.8f, 0.55f, 0.55f}));
  EXPECT_TRUE(sent().empty()) << "the first frame only takes the settings in";

  m.w.resource_mut<net::Settings>().graphics.water = 0;
  m.app.update();
  // Water only changes material values, so the terrain can stay; the foliage change below does
  // need a rebuild.
  EXPECT_EQ(sent(), std::vector<bool>{false});
  EXPECT_EQ(m.quality(), (std::array<float, 3>{1.8f, 0.0f, 0.0f}));

  m.w.resource_mut<net::Settings>().graphics.foliage = 0;
  m.app.update();
  EXPECT_EQ(sent(), std::vector<bool>{true});
  m.app.update();
  EXPECT_TRUE(sent().empty()) << "nothing changed since";
}


// The plugin in a headless app with what its appliers act on: a window, a
// monitor, the sun, the orbit camera, a settings folder; the 3D camera comes
// when a test spawns it.
struct Appliers {
  // Declared first so that it is destroyed last, after the app holding the SettingsWriter that
  // saves into it.
  core::TestDir dir;
  engine::App app;
  engine::World& w = app.world();
  engine::Entity window, sun;
  explicit Appliers(const net::Settings& settings) {
    app.add_plugins(engine::MinimalPlugins{});
    app.insert_resource(settings);
    app.insert_resource(net::SettingsWriter(dir.path()));
    engine::Monitor m;
    m.physical_width = 2560;
    m.physical_height = 1440;
    m.refresh_millihertz = 60000;
    // The 144 Hz mode sits between two slower ones of the same size, so picking simply the first
    // or the last match would fail the test.
    m.video_modes = {{1920, 1080, 60000, 32}, {1920, 1080, 144000, 32}, {1920, 1080, 120000, 32}, {2560, 1440, 60000, 32}};
    app.insert_resource(engine::Monitors{{m}});
    app.insert_resource(camera::OrbitCam{});
    engine::Window win;
    // A size that matches no monitor mode and no resolution used in the tests, so a window left
    // alone can be told from a resized one.
    win.resolution.physical_width = 800;
    win.resolution.physical_height = 600;
    window = w.spawn(win);
    sun = w.spawn(engine::render::DirectionalLight3d{}, material::SunLight{});
    app.add_plugins(GraphicsPlugin{});
  }
  net::GraphicsConfig& graphics() { return w.resource_mut<net::Settings>().graphics; }
  const engine::Window& win() { return *w.get<engine::Window>(window); }
  const engine::render::DirectionalLight& light() { return w.get<engine::render::DirectionalLight3d>(sun)->light; }
  // Looks the camera up anew on each call and gives write access to the first one found, or null
  // before a test has spawned any.
  engine::render::Camera3d* camera() {
    for (auto [e, c] : w.query<engine::Entity, engine::render::Camera3d>()) return w.get_mut<engine::render::Camera3d>(e);
    return nullptr;
  }
};

TEST(GraphicsAppliers, CameraTakesTheSettingsWhenItAppearsAndOnEachChange) {
  net::Settings settings;
  auto& g = settings.graphics;
  g.aa = net::AntiAliasing::Taa;
  g.bloom = true;
  g.shadows = 1;
  g.ssao = 0;
  g.god_rays = 0;
  Appliers a(settings);
  // With no camera to write to, this update must not use up the first application; the settings
  // have to stay pending for it.
  a.app.update();
  EXPECT_EQ(a.camera(), nullptr);
  a.w.spawn(engine::render::Camera3d{});
  a.app.update();  // no change: the first application waited for the camera
  engine::render::Camera3d* cam = a.camera();
  ASSERT_NE(cam, nullptr);
  ASSERT_TRUE(cam->camera.taa);
  EXPECT_TRUE(cam->camera.taa->reset_history);
  EXPECT_FALSE(cam->camera.fxaa);
  ASSERT_TRUE(cam->camera.bloom);
  const engine::render::BloomSettings& b = *cam->camera.bloom;
  // Compared as one tuple, so any bloom parameter that drifts from the tuned values fails the
  // test.
  EXPECT_EQ(std::tuple(b.intensity, b.low_frequency_boost, b.low_frequency_boost_curvature, b.high_pass_frequency,
                       b.threshold, b.threshold_softness, b.max_mip_dimension, b.scale),
            std::tuple(0.22f, 0.4f, 0.9f, 0.85f, 1.8f, 0.7f, 512u, glm::vec2(1.0f)));
  EXPECT_EQ(b.composite, engine::render::BloomComposite::Additive);
  EXPECT_EQ(cam->shadow_filter, engine::render::ShadowFilter::Hardware2x2);
  EXPECT_FALSE(cam->camera.ssao);
  EXPECT_TRUE(cam->camera.hdr);

  // The renderer clears the reset after one frame; frames without a change keep it cleared.
  cam->camera.taa->reset_history = false;
  // Two idle frames: if the plugin rewrote the camera every frame, it would ask for a reset again
  // and discard the accumulated frames.
  a.app.update();
  a.app.update();
  EXPECT_FALSE(a.camera()->camera.taa->reset_history) << "the history would never build up";

  // Changes four settings at once, so one update must both remove effects (TAA, bloom) and add
  // others (FXAA, SSAO).
  a.graphics().aa = net::AntiAliasing::Fxaa;
  a.graphics().bloom = false;
  a.graphics().ssao = 3;
  a.graphics().shadows = 2;
  a.app.update();
  cam = a.camera();
  EXPECT_FALSE(cam->camera.taa);
  ASSERT_TRUE(cam->camera.fxaa);
  EXPECT_EQ(std::pair(cam->camera.fxaa->edge_threshold, cam->camera.fxaa->edge_threshold_min),
            std::pair(0.125f, 0.0312f));
  EXPECT_FALSE(cam->camera.bloom);
  EXPECT_FALSE(cam->camera.hdr) << "neither bloom nor god rays";
  ASSERT_TRUE(cam->camera.ssao);
  // The sample count comes from the engine's table for level 3, while the thickness is the
  // plugin's own value.
  EXPECT_EQ(cam->camera.ssao->samples, engine::render::SsaoSettings::for_level(3).samples);
  EXPECT_FLOAT_EQ(cam->camera.ssao->thickness, 0.6f);
  EXPECT_EQ(cam->shadow_filter, engine::render::ShadowFilter::Gaussian);

  // Bloom is still off here, so the god rays alone must bring HDR back.
  a.graphics().god_rays = 2;
  a.graphics().aa = net::AntiAliasing::Taa;
  a.app.update();
  EXPECT_TRUE(a.camera()->camera.hdr) << "god rays need HDR";
  ASSERT_TRUE(a.camera()->camera.taa);
  EXPECT_TRUE(a.camera()->camera.taa->reset_history) << "switched on: a fresh history";
  EXPECT_FALSE(a.camera()->camera.fxaa);
}

TEST(GraphicsAppliers, SunShadowsFollowTheLevelAndTheZoom) {
  net::Settings settings;
  settings.graphics.shadows = 3;
  Appliers a(settings);
  // Set before the first update, because the shadow range depends on the camera distance as well
  // as on the level.
  a.w.resource_mut<camera::OrbitCam>().distance = 20.0;
  a.app.update();
  // Returns copies, so each call shows the cascades as they are after the latest update.
  auto cascades = [&] {
    const auto& c = a.light().cascades;
    return std::tuple(c.count, c.min_distance, c.first_far_bound, c.max_distance, c.overlap);
  };
  EXPECT_TRUE(a.light().shadows);
  EXPECT_EQ(std::pair(a.light().depth_bias, a.light().normal_bias), std::pair(0.06f, 3.2f));
  // At distance 20 level 3 reaches 200, and the first cascade ends at 22% of that: 44.
  EXPECT_EQ(cascades(), std::tuple(3u, 1.0f, 44.0f, 200.0f, 0.25f));

  // A zoom of a tenth or less leaves the cascades; more re-applies them.
  a.w.resource_mut<camera::OrbitCam>().distance = 22.0;
  a.app.update();
  EXPECT_EQ(cascades(), std::tuple(3u, 1.0f, 44.0f, 200.0f, 0.25f));
  a.w.resource_mut<camera::OrbitCam>().distance = 20000.0;
  a.app.update();
  // Far out the range stops growing at the level's ceiling, 380 for level 3, and the first bound
  // keeps its share: 0.22 * 380 = 83.6.
  EXPECT_FLOAT_EQ(a.light().cascades.max_distance, 380.0f);
  EXPECT_NEAR(a.light().cascades.first_far_bound, 83.6f, 1e-3f);

  a.graphics().shadows = 7;  // counts as 4
  a.app.update();
  EXPECT_EQ(std::pair(a.light().depth_bias, a.light().normal_bias), std::pair(0.05f, 2.8f));
  EXPECT_FLOAT_EQ(a.light().cascades.max_distance, 520.0f);

  a.graphics().shadows = 0;
  a.app.update();
  // Level 0 only switches the shadows off. Biases and cascades keep the values of level 4, as
  // nothing reads them as a new setting.
  EXPECT_FALSE(a.light().shadows);
  EXPECT_EQ(std::pair(a.light().depth_bias, a.light().normal_bias), std::pair(0.05f, 2.8f)) << "left as they were";
  EXPECT_FLOAT_EQ(a.light().cascades.max_distance, 520.0f);
}

// Takes one window through fullscreen, borderless and windowed mode, since the same resolution
// setting means something different in each.
TEST(GraphicsAppliers, WindowTakesPresentModeDisplayModeAndResolution) {
  net::Settings settings;
  settings.graphics.vsync = false;
  settings.graphics.display_mode = net::DisplayMode::Fullscreen;
  settings.graphics.resolution = std::pair<std::uint32_t, std::uint32_t>{1920, 1080};
  Appliers a(settings);
  a.app.update();
  EXPECT_EQ(a.win().present_mode, engine::PresentMode::AutoNoVsync);
  EXPECT_EQ(a.win().mode, engine::WindowMode::Fullscreen);
  EXPECT_EQ(a.win().video_mode, (engine::VideoMode{1920, 1080, 144000, 32})) << "the fastest mode of that size";

  a.graphics().resolution = std::pair<std::uint32_t, std::uint32_t>{1600, 900};  // no such mode
  a.app.update();
  // The colour depth of 0 differs from the 32 in the mode list, so this mode comes from the
  // monitor's current size and refresh rate, not from a list entry.
  EXPECT_EQ(a.win().video_mode, (engine::VideoMode{2560, 1440, 60000, 0})) << "the monitor's current mode";

  a.graphics().display_mode = net::DisplayMode::Borderless;
  a.graphics().vsync = true;
  a.app.update();
  EXPECT_EQ(a.win().mode, engine::WindowMode::BorderlessFullscreen);
  EXPECT_EQ(a.win().present_mode, engine::PresentMode::AutoVsync);
  // The setting still holds 1600 by 900 at this point, yet the window keeps its initial width.
  EXPECT_EQ(a.win().resolution.physical_width, 800u) << "borderless ignores the resolution";

  a.graphics().display_mode = net::DisplayMode::Windowed;
  // Only in windowed mode does the resolution become the window's own size.
  a.graphics().resolution = std::pair<std::uint32_t, std::uint32_t>{1280, 720};
  a.app.update();
  EXPECT_EQ(a.win().mode, engine::WindowMode::Windowed);
  EXPECT_EQ(std::pair(a.win().resolution.physical_width, a.win().resolution.physical_height),
            std::pair(1280u, 720u));
  a.graphics().resolution.reset();
  a.app.update();
  EXPECT_EQ(std::pair(a.win().resolution.physical_width, a.win().resolution.physical_height),
            std::pair(1280u, 720u)) << "without a resolution the window keeps its size";
}

// GCC 12 takes the empty target handle of the spawned camera for an uninitialised one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(GraphicsAppliers, PresetCommandAppliesAndSavesAndTheBareCommandChangesNothing) {
  net::Settings settings;
  net::apply_preset(settings.graphics, net::GraphicsPreset::Low);
  Appliers a(settings);
  a.w.spawn(engine::render::Camera3d{});
  a.app.update();
  // A copy, not a reference: the resource itself is what the command might change.
  const net::GraphicsConfig before = a.w.resource<net::Settings>().graphics;
  // A command without a preset must leave the settings alone.
  engine::write_message(a.w, PresetCommand{std::nullopt});
  a.app.update();
  EXPECT_FALSE(graphics_differ(a.w.resource<net::Settings>().graphics, before));

  engine::write_message(a.w, PresetCommand{std::uint8_t(net::GraphicsPreset::High)});
  a.app.update();
  // The expected values are built with the same apply_preset, so the test doesn't depend on what
  // High contains.
  net::GraphicsConfig high;
  net::apply_preset(high, net::GraphicsPreset::High);
  EXPECT_EQ(a.w.resource<net::Settings>().graphics.preset, net::GraphicsPreset::High);
  // Applied records what the plugin last acted on. Finding High there after one update shows that
  // the command runs before the change detection.
  EXPECT_EQ(a.w.resource<Applied>().graphics.preset, net::GraphicsPreset::High) << "detected in the same frame";
  EXPECT_EQ(a.camera()->camera.bloom.has_value(), high.bloom) << "and applied in the same frame";
  // Saving goes through the writer, so it has to be flushed before the file is read back.
  a.w.resource<net::SettingsWriter>().flush();
  EXPECT_EQ(net::Settings::load_from(a.dir.path()).graphics.preset, net::GraphicsPreset::High);
}
#pragma GCC diagnostic pop

}  // namespace
}  // namespace quarn::plugins::graphics
