#include "world/sky/atmosphere_fx.hpp"

#include <cmath>
#include <tuple>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "planet_app.hpp"
#include "settings/settings.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/clock/clock_plugin.hpp"
#include "world/sky/sky_light.hpp"
#include "world/weather/weather_types.hpp"
#include "quarn/core/camera_pose.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/camera.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::plugins::sky {
namespace {

TEST(SkyLight, DaylightAndGlow) {
  const SkyLight horizon = sky_light(0.0f);
  EXPECT_NEAR(horizon.daylight, 0.216f, 1e-4f);
  EXPECT_NEAR(horizon.glow, 0.945f, 1e-3f);
  const SkyLight night = sky_light(-0.12f);
  EXPECT_EQ(night.daylight, 0.0f);
  EXPECT_EQ(night.glow, 0.0f);
  EXPECT_EQ(sky_light(0.14f).daylight, 1.0f);
  EXPECT_NEAR(sky_light(0.14f).glow, 0.67f, 0.01f);
}

// A camera above the planet at (0, 0, 13000) looking along -x, the sun straight ahead.
SunView view_ahead(std::uint8_t level) {
  SunView v;
  v.god_rays = level;
  v.sun = {-1.0f, 0.0f, 0.0f};
  v.eye = {0.0, 0.0, 13000.0};
  engine::render::Camera cam;
  cam.world_from_view = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 1, 0));
  v.forward = glm::vec3(cam.world_from_view * glm::vec4(0, 0, -1, 0));
  v.clip_from_direction = cam.projection_matrix(1.0f) * cam.view_matrix();
  v.elevation = 0.5f;
  v.sun_color = {1.0f, 0.96f, 0.88f};
  return v;
}

TEST(AtmosphereFx, LevelsOneAndZeroRunNoPass) {
  for (std::uint8_t level : {0, 1}) {
    AtmosphereFx fx;
    fx.sun_screen = {0.5f, 0.5f, 1.0f, 0.0f};
    update_fx(fx, view_ahead(level));
    EXPECT_EQ(fx.sun_screen, glm::vec4(0.0f));
    EXPECT_EQ(fx.ray_shape, AtmosphereFx{}.ray_shape) << "the other vectors keep their values";
  }
  AtmosphereFx fx;
  update_fx(fx, view_ahead(2));
  EXPECT_NEAR(fx.sun_screen.x, 0.5f, 1e-4f);
  EXPECT_NEAR(fx.sun_screen.y, 0.5f, 1e-4f);
  EXPECT_NEAR(fx.sun_screen.z, 1.0f, 1e-4f);
  EXPECT_EQ(fx.ray_shape.w, 0.5f);
  EXPECT_EQ(god_rays_strength(3), 0.75f);
  EXPECT_EQ(god_rays_strength(9), 1.0f);
}

TEST(AtmosphereFx, PlanetBehindTheCameraOrInFrontHidesTheSun) {
  SunView v = view_ahead(4);
  v.eye = {13000.0, 0.0, 0.0};  // the planet lies between the eye and the sun
  AtmosphereFx fx;
  update_fx(fx, v);
  EXPECT_EQ(fx.sun_screen.z, 0.0f);
  v.eye = {100.0, 0.0, 0.0};  // inside the occlusion sphere: never hidden by it
  update_fx(fx, v);
  EXPECT_GT(fx.sun_screen.z, 0.5f);
  SunView away = view_ahead(4);
  away.sun = {1.0f, 0.0f, 0.0f};  // behind the camera
  update_fx(fx, away);
  EXPECT_EQ(fx.sun_screen.z, 0.0f);
}

TEST(AtmosphereFx, EdgeFadeAndClarity) {
  EXPECT_EQ(edge_fade(0.0f, 0.5f), 0.0f);
  EXPECT_NEAR(edge_fade(0.04f, 0.5f), 0.5f, 1e-6f);
  EXPECT_EQ(edge_fade(0.5f, 0.5f), 1.0f);
  SunView v = view_ahead(4);
  v.storminess = 0.98f;
  AtmosphereFx fx;
  update_fx(fx, v);
  EXPECT_NEAR(fx.sun_screen.z, 1.0f - 0.92f * 0.98f, 1e-4f);
  v.storminess = 0.0f;
  v.elevation = -0.5f;  // night under the camera, the sun still visible from up high
  update_fx(fx, v);
  EXPECT_NEAR(fx.sun_screen.z, 0.08f, 1e-4f);
  EXPECT_NEAR(fx.ray_tint.r, 0.12f, 1e-4f);
}

// The plugin in an app whose only camera stands far out on the sun's side of
// the planet, turned `turn` radians to the right of the sun.
struct SunApp {
  static constexpr double kTime = 194 * 86400.0 + 38000.0;
  engine::App app;
  engine::Entity camera;
  SunApp(std::uint32_t width, std::uint32_t height, bool render, float turn, std::uint8_t god_rays) {
    testing::add_headless_view(app, width, height, render);
    app.insert_resource(clock::GameClock{kTime, 60.0, true});
    // Noon under the camera's focus: full daylight.
    const glm::vec3 s = glm::vec3(core::sun_direction(kTime));
    camera::OrbitCam orbit;
    orbit.lat = std::asin(double(s.y));
    orbit.lon = std::atan2(double(s.x), double(s.z));
    app.insert_resource(orbit);
    app.insert_resource(weather::Weather{});
    net::Settings settings;
    settings.graphics.god_rays = god_rays;
    app.insert_resource(settings);
    app.add_plugins(PostFxPlugin{});
    const glm::dvec3 sun = glm::dvec3(glm::vec3(core::sun_direction(kTime)));
    const glm::dvec3 up = glm::normalize(glm::cross(sun, glm::dvec3(0.0, 0.0, 1.0)));
    const glm::dvec3 eye = sun * 30000.0;
    const glm::dvec3 ahead = glm::angleAxis(double(-turn), up) * sun;
    engine::render::Camera3d cam;
    cam.camera.clear_color = {0.0f, 0.0f, 0.0f, 1.0f};
    camera = app.world().spawn(cam, engine::Transform::from_translation(eye).looking_at(eye + ahead, up));
  }
  const AtmosphereFx* fx() { return app.world().get<AtmosphereFx>(camera); }
};

// Where the sun shows for a camera turned `turn` to its right: left of the
// centre by the tangent over the half width of the view.
float sun_u(float turn, float aspect) { return 0.5f - 0.5f * std::tan(turn) / (std::tan(0.7853982f / 2.0f) * aspect); }

TEST(AtmosphereFx, TheSystemProjectsTheSunThroughTheCameraAndTheWindowShape) {
  for (const auto& [width, height, turn] : {std::tuple{1600u, 800u, 0.1745329f}, {800u, 800u, 0.1745329f},
                                            {1600u, 800u, 0.0f}}) {
    SunApp a(width, height, false, turn, 4);
    for (int i = 0; i < 3; ++i) a.app.update();
    ASSERT_NE(a.fx(), nullptr);
    const float aspect = float(width) / float(height);
    EXPECT_NEAR(a.fx()->sun_screen.x, sun_u(turn, aspect), 1e-3f) << width << "x" << height << " turned " << turn;
    EXPECT_NEAR(a.fx()->sun_screen.y, 0.5f, 1e-3f);
    EXPECT_GT(a.fx()->sun_screen.z, 0.05f);
  }
  SunApp off(800, 800, false, 0.0f, 0);
  for (int i = 0; i < 3; ++i) off.app.update();
  ASSERT_NE(off.fx(), nullptr);
  EXPECT_EQ(off.fx()->sun_screen, glm::vec4(0.0f)) << "level 0 draws no rays";
}

// The pass on a black sky: its glow is brightest where the sun stands on
// screen; without god rays the frame stays black.
TEST(DisplayGodRays, TheGlowCentresOnTheSunsScreenPoint) {
  const float turn = 0.1745329f;
  for (const std::uint8_t level : {4, 0}) {
    SunApp a(128, 128, true, turn, level);
    for (int i = 0; i < 4; ++i) a.app.update();
    auto& ctx = a.app.world().resource_mut<engine::render::RenderContext>();
    auto px = ctx.renderer->read_pixels();
    ASSERT_TRUE(px.ok());
    EXPECT_EQ(ctx.renderer->validation_errors(), 0u);
    std::uint32_t best_x = 0, best_y = 0;
    int best = -1, darkest = 256;
    for (std::uint32_t y = 0; y < px->height; ++y) {
      for (std::uint32_t x = 0; x < px->width; ++x) {
        const int v = px->at(x, y)[0] + px->at(x, y)[1] + px->at(x, y)[2];
        if (v > best) best = v, best_x = x, best_y = y;
        darkest = std::min(darkest, v);
      }
    }
    if (level == 0) {
      EXPECT_LE(best, 3) << "no pass, a black frame";
      continue;
    }
    EXPECT_GT(best, 150) << "a bright glow";
    EXPECT_NEAR(float(best_x), sun_u(turn, 1.0f) * 128.0f, 3.0f);
    EXPECT_NEAR(float(best_y), 64.0f, 3.0f);
    EXPECT_LT(px->at(127, 0)[0], px->at(best_x, best_y)[0] / 4) << "fading away from the sun";
  }
}

}  // namespace
}  // namespace quarn::plugins::sky
