#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "frame_graph.hpp"
#include "quarn/engine/render/camera.hpp"
#include "quarn/engine/render/lights.hpp"

namespace quarn::engine::render {
namespace {

TEST(Camera, ReversedDepthIsOneAtNearAndFallsToZeroAtInfinity) {
  glm::mat4 p = reversed_infinite_perspective(1.0f, 1.5f, 18.0f);
  auto depth = [&](float d) {
    glm::vec4 c = p * glm::vec4(0, 0, -d, 1);
    return c.z / c.w;
  };
  EXPECT_NEAR(depth(18.0f), 1.0f, 1e-6f);
  EXPECT_GT(depth(26000.0f), 0.0f);
  EXPECT_LT(depth(26000.0f), depth(100.0f));
  EXPECT_LT(depth(90000.0f), 1e-3f);
}

TEST(Camera, OrthographicDepthIsOneAtNearAndZeroAtFar) {
  struct Case {
    float near, far;
  };
  for (const Case c : {Case{0.0f, 10.0f}, Case{-1000.0f, 1000.0f}, Case{2.0f, 17.32f}}) {
    Camera cam;
    cam.projection = Orthographic{4.0f, c.near, c.far};
    const glm::mat4 p = cam.projection_matrix(1.0f);
    auto depth = [&](float d) {
      const glm::vec4 v = p * glm::vec4(0, 0, -d, 1);
      return v.z / v.w;
    };
    EXPECT_NEAR(depth(c.near), 1.0f, 1e-5f) << c.near << " " << c.far;
    EXPECT_NEAR(depth(c.far), 0.0f, 1e-5f) << c.near << " " << c.far;
    EXPECT_NEAR(depth(0.5f * (c.near + c.far)), 0.5f, 1e-5f);
    EXPECT_GT(depth(c.near - 1.0f), 1.0f) << "in front of the near plane: clipped";
    EXPECT_LT(depth(c.far + 1.0f), 0.0f) << "beyond the far plane: clipped";
  }
}

TEST(Camera, ViewportRayAndProjectionAgree) {
  Camera cam;
  cam.world_from_view = glm::inverse(glm::lookAt(glm::vec3(3, 4, 10), glm::vec3(0), glm::vec3(0, 1, 0)));
  glm::vec2 size(640, 360);
  const glm::vec3 points[] = {{0, 0, 0}, {1, 2, -3}, {-5, 0, 2}};
  for (glm::vec3 p : points) {
    auto px = world_to_viewport(cam, size, p);
    ASSERT_TRUE(px);
    auto ray = viewport_to_world(cam, size, *px);
    ASSERT_TRUE(ray);
    glm::vec3 to = p - ray->origin;
    float along = glm::dot(to, ray->direction);
    EXPECT_GT(along, 0.0f);
    EXPECT_LT(glm::length(to - along * ray->direction), 1e-3f * glm::length(to));
  }
  // Centre of the viewport looks along the camera's -Z; top of the screen is +Y.
  auto centre = viewport_to_world(cam, size, size * 0.5f);
  EXPECT_NEAR(glm::dot(centre->direction, glm::normalize(-cam.position())), 1.0f, 1e-4f);
  EXPECT_LT(world_to_viewport(cam, size, {0, 1, 0})->y, world_to_viewport(cam, size, {0, 0, 0})->y);
  EXPECT_FALSE(world_to_viewport(cam, size, {6, 8, 20}).has_value()) << "behind the camera";
  EXPECT_FALSE(viewport_to_world(cam, {0, 0}, {0, 0}).has_value());
}

TEST(Bloom, LevelWeightsBoostTheWideLevelsAndFadePastTheHighPass) {
  BloomSettings additive;
  additive.intensity = 0.22f;
  additive.low_frequency_boost = 0.4f;
  additive.low_frequency_boost_curvature = 0.9f;
  additive.high_pass_frequency = 0.85f;
  additive.composite = BloomComposite::Additive;
  BloomSettings conserving = additive;
  conserving.composite = BloomComposite::EnergyConserving;
  const struct {
    const BloomSettings* settings;
    std::uint32_t mip, last;
    float weight;
  } cases[] = {
      {&additive, 0, 7, 0.22f},                              // the largest level: intensity alone
      {&additive, 3, 7, 0.22f + 0.4f * (1.0f - 0.0037135f)},  // boosted, inside the high pass
      {&additive, 7, 7, 0.62f * (1.0f - 0.15f / 0.85f)},      // fully boosted, faded by the high pass
      {&conserving, 7, 7, (0.22f + 0.4f * 0.78f) * (1.0f - 0.15f / 0.85f)},  // the boost takes what the image gives
      {&additive, 0, 0, 0.22f},                              // a chain of one level
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(bloom_level_weight(*c.settings, c.mip, c.last), c.weight, 1e-4f) << c.mip << "/" << c.last;
  }
  BloomSettings flat = additive;
  flat.low_frequency_boost_curvature = 1.0f;  // clamped: no division by zero
  EXPECT_TRUE(std::isfinite(bloom_level_weight(flat, 3, 7)));
}

// The chain's first mip keeps the frame's shape, its larger side the smaller of
// half the frame and the largest mip dimension; the levels go down to about 4.
TEST(Bloom, ChainStartsAtTheLargestMipDimension) {
  const struct {
    std::uint32_t width, height, max_dimension;
    VkExtent2D first;
    std::uint32_t mips;
  } cases[] = {
      {1280, 720, 512, {512, 288}, 8},  // capped: not half the frame (640 x 360)
      {720, 1280, 512, {288, 512}, 8},  // upright
      {800, 600, 512, {400, 300}, 7},   // half the frame is below the cap
      {1920, 1080, 256, {256, 144}, 7},
      {128, 128, 512, {64, 64}, 5},
      {3, 1, 512, {1, 1}, 1},           // never a side of 0
      {0, 0, 512, {1, 1}, 1},
  };
  for (const auto& c : cases) {
    const VkExtent2D e = bloom_chain_extent(c.width, c.height, c.max_dimension);
    EXPECT_EQ(e.width, c.first.width) << c.width << "x" << c.height;
    EXPECT_EQ(e.height, c.first.height) << c.width << "x" << c.height;
    EXPECT_EQ(bloom_mip_count(c.width, c.height, c.max_dimension), c.mips) << c.width << "x" << c.height;
  }
}

TEST(Lights, CascadeFarBoundsGrowGeometricallyWithOverlap) {
  // Three cascades from 44 to 200: the middle one is sqrt(44 * 200).
  auto b = cascade_bounds({3, 1.0f, 44.0f, 200.0f, 0.25f});
  ASSERT_EQ(b.size(), 3u);
  EXPECT_FLOAT_EQ(b[0].near, 1.0f);
  EXPECT_FLOAT_EQ(b[0].far, 44.0f);
  EXPECT_NEAR(b[1].far, std::sqrt(44.0f * 200.0f), 1e-3f);
  EXPECT_FLOAT_EQ(b[2].far, 200.0f);
  EXPECT_FLOAT_EQ(b[1].near, 0.75f * 44.0f);
  EXPECT_EQ(cascade_bounds({9, 0.1f, 5.0f, 100.0f, 0.2f}).size(), kMaxCascades);
}

}  // namespace
}  // namespace quarn::engine::render
