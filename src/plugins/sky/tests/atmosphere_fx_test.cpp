/*
 * Checks the sun's light curves and the god-ray parameters that update_fx derives from a SunView.
 * view_ahead builds a baseline view with the sun in the middle of the picture, and the tests alter
 * one condition at a time: level, eye position, sun direction, storminess or elevation. What they
 * mostly read is sun_screen, with the screen position in x and y and the visibility in z.
 */
#include "plugins/sky/atmosphere_fx.hpp"

#include <cmath>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "plugins/sky/sky_light.hpp"
#include "quarn/engine/render/camera.hpp"

namespace quarn::plugins::sky {
namespace {

TEST(SkyLight, DaylightAndGlow) {
  const SkyLight horizon = sky_light(0.0f);
  EXPECT_NEAR(horizon.daylight, 0.216f, 1e-4f);
  EXPECT_NEAR(horizon.glow, 0.945f, 1e-3f);
  // At -0.12 both values are exactly zero, and at 0.14 daylight has reached 1 while the glow is
  // still about 0.67, so the two curves do not end together.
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
  // A turn of +90 degrees about y takes the view axis (0, 0, -1) to (-1, 0, 0), the direction of
  // the sun set above.
  cam.world_from_view = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 1, 0));
  v.forward = glm::vec3(cam.world_from_view * glm::vec4(0, 0, -1, 0));
  // The camera matrix holds no translation, so this product maps pure directions; the eye position
  // enters only through v.eye.
  v.clip_from_direction = cam.projection_matrix(1.0f) * cam.view_matrix();
  v.elevation = 0.5f;
  v.sun_color = {1.0f, 0.96f, 0.88f};
  return v;
}

TEST(AtmosphereFx, LevelsOneAndZeroRunNoPass) {
  for (std::uint8_t level : {0, 1}) {
    AtmosphereFx fx;
    // Preset to non-zero values so that the test sees update_fx clear the vector instead of
    // finding it empty already.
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
  // Together with 0.5 at level 2 this gives a quarter per level, and level 9 stays at 1.
  EXPECT_EQ(god_rays_strength(3), 0.75f);
  EXPECT_EQ(god_rays_strength(9), 1.0f);
}

TEST(AtmosphereFx, PlanetBehindTheCameraOrInFrontHidesTheSun) {
  SunView v = view_ahead(4);
  // The view still looks along -x, so the line from here to the sun passes through the planet's
  // centre at the origin.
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
  // The fade is half done at 0.04 from the edge and complete in the middle of the picture.
  EXPECT_NEAR(edge_fade(0.04f, 0.5f), 0.5f, 1e-6f);
  EXPECT_EQ(edge_fade(0.5f, 0.5f), 1.0f);
  SunView v = view_ahead(4);
  v.storminess = 0.98f;
  AtmosphereFx fx;
  update_fx(fx, v);
  // 0.92 * 0.98 is 0.9016, so a nearly full storm leaves about 0.098 of the visibility.
  EXPECT_NEAR(fx.sun_screen.z, 1.0f - 0.92f * 0.98f, 1e-4f);
  // Reset so that the next figures show the effect of the low elevation alone.
  v.storminess = 0.0f;
  v.elevation = -0.5f;  // night under the camera, the sun still visible from up high
  update_fx(fx, v);
  EXPECT_NEAR(fx.sun_screen.z, 0.08f, 1e-4f);
  EXPECT_NEAR(fx.ray_tint.r, 0.12f, 1e-4f);
}

}  // namespace
}  // namespace quarn::plugins::sky
