// The roll that follows the ground across a model's width, on loaded heights:
// one level-6 tile of face 4 with a ramp along u.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "gameplay/buildings/surface_frame.hpp"
#include "planet_fixture.hpp"
#include "quarn/core/terrain_probe.hpp"

namespace quarn::game::buildings {
namespace {

constexpr double kR = 12742.0;
const core::TileKey kTile{20, 20, 4, 6};

core::TerrainHeights ramp(const std::function<float(int)>& height_at_column) {
  core::TerrainHeights h;
  auto& grid = h.tiles[kTile];
  for (int j = 0; j < 65; ++j) {
    for (int i = 0; i < 65; ++i) grid.push_back(height_at_column(i));
  }
  return h;
}

float ground(const core::TerrainHeights& h, const glm::dvec3& d) {
  return std::max(core::terrain_height_at(h, d).value_or(0.0f), 0.0f);
}

TEST(SurfaceFrame, ARolledModelLeansWithTheGroundUnderItsEnds) {
  const core::Vec3d n = plugins::testing::at(4, 20.5 / 64, 20.5 / 64);
  constexpr float kHalf = 1.175f;
  struct Case {
    const char* what;
    std::function<float(int)> column;  // height of grid column i (along u)
    float yaw;
  };
  const Case cases[] = {
      {"a gentle ramp", [](int i) { return 50.0f + 0.2f * static_cast<float>(i); }, 0.7f},
      {"the same ramp, turned round", [](int i) { return 50.0f + 0.2f * static_cast<float>(i); }, 0.7f + 3.14159265f},
      {"a cliff", [](int i) { return 50.0f + 40.0f * static_cast<float>(i); }, 0.7f},
      {"under the sea", [](int i) { return -500.0f + 0.2f * static_cast<float>(i); }, 0.7f},
  };
  for (const Case& c : cases) {
    const core::TerrainHeights h = ramp(c.column);
    const engine::Transform upright = surface_transform_with_roll(n, h, c.yaw, 0.0f);
    const engine::Transform rolled = surface_transform_with_roll(n, h, c.yaw, kHalf);
    // The model's ends: along its own +X, half its width each way, at sea level.
    const glm::dvec3 x = glm::dvec3(upright.rotation * glm::vec3(1, 0, 0));
    const float minus = ground(h, glm::normalize(kR * n - double(kHalf) * x));
    const float plus = ground(h, glm::normalize(kR * n + double(kHalf) * x));
    const float roll = std::clamp(std::atan((plus - minus) / (2.0f * kHalf)), -0.3f, 0.3f);
    // The rolled +X end rises where the ground does.
    const glm::vec3 rolled_x = rolled.rotation * glm::vec3(1, 0, 0);
    EXPECT_NEAR(std::asin(glm::dot(rolled_x, glm::vec3(n))), roll, 1e-4) << c.what;
    // (the direction is kept in single precision: a few thousandths at this radius)
    EXPECT_NEAR(glm::length(rolled.translation), kR + (minus + plus) / 2.0, 1e-2) << c.what;
    EXPECT_NEAR(glm::dot(glm::vec3(rolled.rotation * glm::vec3(0, 0, 1)), glm::vec3(upright.rotation * glm::vec3(0, 0, 1))),
                1.0f, 1e-5)
        << c.what << ": the roll is about the model's heading";
  }
  // The cases do what they say.
  const core::TerrainHeights gentle = ramp(cases[0].column);
  const engine::Transform a = surface_transform_with_roll(n, gentle, 0.7f, kHalf);
  const engine::Transform b = surface_transform_with_roll(n, gentle, 0.7f + 3.14159265f, kHalf);
  const float roll_a = std::asin(glm::dot(a.rotation * glm::vec3(1, 0, 0), glm::vec3(n)));
  const float roll_b = std::asin(glm::dot(b.rotation * glm::vec3(1, 0, 0), glm::vec3(n)));
  EXPECT_GT(std::abs(roll_a), 1e-3f) << "the ramp is felt";
  EXPECT_NEAR(roll_a, -roll_b, 1e-4) << "turning the model round leans it the other way";
  const engine::Transform cliff = surface_transform_with_roll(n, ramp(cases[2].column), 0.7f, kHalf);
  EXPECT_NEAR(std::abs(std::asin(glm::dot(cliff.rotation * glm::vec3(1, 0, 0), glm::vec3(n)))), 0.3f, 1e-4);
  const engine::Transform sea = surface_transform_with_roll(n, ramp(cases[3].column), 0.7f, kHalf);
  EXPECT_NEAR(glm::length(sea.translation), kR, 1e-2) << "heights below the sea count as 0";
}

}  // namespace
}  // namespace quarn::game::buildings
