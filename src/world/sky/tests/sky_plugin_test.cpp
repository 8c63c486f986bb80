/*
 * Runs the sky plugin with the clock and weather plugins in a minimal app and checks what ends up
 * in the world. The tests that need a world build a SkyApp, change a resource or write a message,
 * call update, and then read visibility by marker type or values from the material assets. Nothing
 * takes effect before the next update, and state carries over from one update to the next within a
 * test, so later expectations depend on the toggles made before them.
 */
#include "world/sky/sky_plugin.hpp"

#include <gtest/gtest.h>

#include "settings/settings.hpp"
#include "shared/console_types.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/clock/clock_plugin.hpp"
#include "world/graphics/graphics_changed.hpp"
#include "world/weather/weather_plugin.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::plugins::sky {
namespace {

using engine::Visibility;

struct SkyApp {
  engine::App app;
  // Members initialise in declaration order, so app has to stay above w, whose initialiser calls
  // app.world().
  engine::World& w = app.world();
  explicit SkyApp(net::Settings settings = {}) {
    app.add_plugins(engine::MinimalPlugins{});
    // The settings and the camera resource go in before the plugins, so they are already there
    // while the plugins are added.
    app.insert_resource(std::move(settings));
    app.insert_resource(camera::OrbitCam::start_view("42.5,11.8,120"));
    app.add_plugins(clock::ClockPlugin{}, weather::WeatherPlugin{}, SkyPlugin{});
    w.spawn(engine::render::Camera3d{}, engine::Transform{});
  }
  template <typename Marker>
  Visibility visibility() {
    auto v = w.query<Visibility, engine::With<Marker>>().single();
    // An empty result records a failure and falls back to Inherited, a value no caller expects, so
    // the test goes on without dereferencing it.
    EXPECT_TRUE(v);
    return v ? *v : Visibility::Inherited;
  }
};

TEST(SkyPlugin, HideWordsAreSubstrings) {
  EXPECT_FALSE(hidden_layers(std::nullopt).dome);
  const HiddenLayers both = hidden_layers(std::string("clouds,limb"));
  EXPECT_TRUE(both.clouds);
  EXPECT_TRUE(both.limb);
  EXPECT_FALSE(both.dome);
  // "nodomes" contains "dome", so a word counts wherever it occurs and the text is not split at
  // commas.
  EXPECT_TRUE(hidden_layers(std::string("nodomes")).dome);
}

TEST(SkyPlugin, SpawnsOnceWithTheQualityOfTheSettings) {
  net::Settings s;
  s.graphics.clouds = 0;
  s.graphics.sky_detail = 2;
  SkyApp a(s);
  a.app.update();
  ASSERT_TRUE(a.w.contains_resource<SkyHandles>());
  const SkyHandles& h = a.w.resource<SkyHandles>();
  EXPECT_EQ(a.w.resource<engine::Assets<SkyMaterial>>().get(h.sky_material)->quality.x, 1.0f);
  // Level 0 hides the shell but does not leave it out: the lookup by marker still has to find the
  // entity.
  EXPECT_EQ(a.visibility<CloudShell>(), Visibility::Hidden) << "clouds level 0";
  EXPECT_EQ(a.visibility<SkyDome>(), Visibility::Visible);
  EXPECT_EQ(a.visibility<RainRig>(), Visibility::Hidden);
  a.w.spawn(engine::render::Camera3d{}, engine::Transform{});
  a.app.update();
  EXPECT_EQ(a.w.query<SkyDome>().count(), 1u) << "a later camera spawns no second sky";
}

TEST(SkyPlugin, MaterialsFollowTheWeatherAndCommandsToggleLayers) {
  SkyApp a;
  a.app.update();
  auto& weather = a.w.resource_mut<weather::Weather>();
  weather.flash = 0.7f;
  weather.cells[0] = {{0, 1, 0}, 1.1f};
  a.app.update();
  const SkyHandles& h = a.w.resource<SkyHandles>();
  const SkyMaterial& sky = *a.w.resource<engine::Assets<SkyMaterial>>().get(h.sky_material);
  const CloudMaterial& cloud = *a.w.resource<engine::Assets<CloudMaterial>>().get(h.cloud_material);
  EXPECT_FLOAT_EQ(sky.sun_col.w, cloud.sun.w);
  EXPECT_EQ(sky.cells[0].strength, 1.1f);
  EXPECT_EQ(cloud.cells[0].strength, 1.1f);
  EXPECT_EQ(a.w.resource<engine::Assets<RainMaterial>>().get(h.rain_material)->rain.z, 26.0f);

  // A command flips its layer and does not set a state: one message hides the clouds, and two more
  // in the same update flip them on and off again.
  engine::write_message(a.w, SkyCommand{1});
  a.app.update();
  EXPECT_EQ(a.visibility<CloudShell>(), Visibility::Hidden);
  engine::write_message(a.w, SkyCommand{1});
  engine::write_message(a.w, SkyCommand{1});
  a.app.update();
  EXPECT_EQ(a.visibility<CloudShell>(), Visibility::Hidden) << "twice in a frame cancels out";
  engine::write_message(a.w, SkyCommand{7});
  a.app.update();
  EXPECT_EQ(a.visibility<LimbShell>(), Visibility::Hidden);

  // A graphics change with clouds on shows the shell again.
  engine::write_message(a.w, graphics::GraphicsChanged{false});
  a.app.update();
  EXPECT_EQ(a.visibility<CloudShell>(), Visibility::Visible);
}

TEST(SkyPlugin, RainFollowsTheCameraLowInTheRain) {
  SkyApp a;
  a.app.update();
  a.w.resource_mut<weather::Weather>().look = weather::LOOK_STORM;
  a.w.resource_mut<weather::Weather>().cells[0] = {{0, 0, 1}, 4.0f};
  a.app.update();
  EXPECT_EQ(a.visibility<RainRig>(), Visibility::Visible);
  auto tf = a.w.query<engine::Transform, engine::With<RainRig>>().single();
  ASSERT_TRUE(tf);
  // 12742 is the planet radius and 120 the last number of the start view, so lengths from 12732 to
  // 12992 pass.
  EXPECT_NEAR(glm::length(tf->translation), 12742.0 + 120.0, 130.0);
  // The test leaves the storm as it is and changes the distance alone, so it is the height that
  // hides the rig.
  a.w.resource_mut<camera::OrbitCam>().distance = 300.0;
  a.app.update();
  EXPECT_EQ(a.visibility<RainRig>(), Visibility::Hidden);
}

}  // namespace
}  // namespace quarn::plugins::sky
