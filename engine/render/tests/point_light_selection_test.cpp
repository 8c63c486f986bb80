/*
 * Checks that point lights are cut down to the nearest kMaxPointLights, first on a plain list
 * through keep_nearest_point_lights, then on a world through extract_scene. Both tests add their
 * lights from far to near, so keeping the first ones found would fail, and both expect the nearest
 * light first.
 */
#include <gtest/gtest.h>

#include "quarn/engine/render/lights.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/render/scene.hpp"
#include "quarn/engine/world.hpp"

namespace quarn::engine::render {
namespace {

TEST(PointLightSelection, KeepsTheSixteenNearest) {
  std::vector<PointLight> lights;
  for (int i = 40; i > 0; --i) {
    PointLight l;
    l.position = glm::vec3(static_cast<float>(i), 0.0f, 0.0f);
    lights.push_back(l);
  }
  keep_nearest_point_lights(lights);
  ASSERT_EQ(lights.size(), kMaxPointLights);
  for (std::size_t i = 0; i < lights.size(); ++i) EXPECT_EQ(lights[i].position.x, static_cast<float>(i + 1));
  std::vector<PointLight> few(3);
  keep_nearest_point_lights(few);
  EXPECT_EQ(few.size(), 3u);
}

}  // namespace
}  // namespace quarn::engine::render

namespace quarn::engine::render {
namespace {

// A frame's scene holds the sixteen nearest visible point lights, not the
// first sixteen found (hidden ones included).
TEST(PointLightSelection, SceneTakesTheNearestVisible) {
  World w;
  w.spawn(Camera3d{}, GlobalTransform::from(Transform::from_xyz(0, 0, 0)));
  for (int i = 40; i > 0; --i) {
    // Only even x are visible, so the sixteen nearest lie at 2, 4 and so on: index 0 must hold 2
    // and index 15 must hold 32.
    w.spawn(PointLight3d{}, GlobalTransform::from(Transform::from_xyz(i, 0, 0)), InheritedVisibility{i % 2 == 0});
  }
  Scene scene;
  ASSERT_TRUE(extract_scene(w, scene));
  ASSERT_EQ(scene.point_lights.size(), kMaxPointLights);
  for (std::size_t i = 0; i < scene.point_lights.size(); ++i) {
    EXPECT_FLOAT_EQ(scene.point_lights[i].position.x, 2.0f * static_cast<float>(i + 1));
  }
}

}  // namespace
}  // namespace quarn::engine::render
