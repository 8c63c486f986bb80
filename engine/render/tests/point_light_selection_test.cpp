#include <gtest/gtest.h>

#include "quarn/engine/render/lights.hpp"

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
