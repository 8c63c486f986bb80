/*
 * Calls the sky's scene functions directly, without an app, and compares them with fixed numbers:
 * dome colours, the climate vector, the rain mesh and the rain's visibility. The last test asks
 * the materials for their binding lists and pipeline flags, where the order and byte sizes of the
 * blocks matter.
 */
#include "world/sky/sky_scene.hpp"

#include <gtest/gtest.h>

#include "world/sky/sky_materials.hpp"

namespace quarn::plugins::sky {
namespace {

TEST(SkyScene, DomeColorsAtNightAndOnTheHorizon) {
  // The comparisons are exact, so the blend must have fully reached its night end at -0.12 and
  // stay there further down.
  for (float e : {-0.12f, -0.5f, -1.5f}) {
    const DomeColors c = dome_colors(e, weather::LOOK_CLEAR);
    EXPECT_EQ(c.zenith, glm::vec3(0.01f, 0.02f, 0.06f)) << e;
    EXPECT_EQ(c.horizon, glm::vec3(0.04f, 0.05f, 0.1f)) << e;
    EXPECT_EQ(c.sun, 0.05f * weather::LOOK_CLEAR.sun_color) << e;
  }
  const DomeColors noon = dome_colors(1.2f, weather::LOOK_STORM);
  EXPECT_NEAR(noon.zenith.b, weather::LOOK_STORM.zenith.b, 1e-4f);
  const DomeColors dusk = dome_colors(0.0f, weather::LOOK_CLEAR);
  EXPECT_GT(dusk.horizon.r, dusk.horizon.b) << "the glow warms the horizon";
}

TEST(SkyScene, ClimateVector) {
  const glm::vec4 c = climate_vector(15 * 86400.0);
  EXPECT_NEAR(c.z, 1.0f, 1e-6f);
  EXPECT_NEAR(c.y, -0.17f, 1e-6f);
  EXPECT_NEAR(c.w, 7.5f, 1e-5f);
  // 15 days are 360 hours; at 160 an hour that is 57600, and divided by the radius 12742 about
  // 4.52.
  EXPECT_NEAR(c.x, float(15 * 86400.0 * 160.0 / (3600.0 * 12742.0)), 1e-6f);
}

TEST(SkyScene, RainMeshIsFixed) {
  const engine::render::MeshData m = rain_mesh();
  // 2400 quads, each with 4 vertices and 6 indices.
  EXPECT_EQ(m.vertices.size(), 9600u);
  EXPECT_EQ(m.indices.size(), 14400u);
  const glm::vec3 first = m.vertices[0].position;
  EXPECT_NEAR(first.x, 16.498638f, 1e-5f);
  EXPECT_NEAR(first.y, 15.194035f, 1e-5f);
  EXPECT_NEAR(first.z, 16.158920f, 1e-5f);
  // The corners of a quad share one position, so the mesh alone has no area; the uv tells corner 2
  // apart.
  for (int k = 1; k < 4; ++k) EXPECT_EQ(m.vertices[k].position, first);
  EXPECT_EQ(m.vertices[2].uv0, glm::vec2(1, 1));
  EXPECT_EQ(std::vector<std::uint32_t>(m.indices.begin() + 6, m.indices.begin() + 12),
            (std::vector<std::uint32_t>{4, 5, 6, 4, 6, 7}));
  for (const auto& v : m.vertices) {
    EXPECT_LE(std::abs(v.position.x), 17.0f);
    EXPECT_LE(std::abs(v.position.y), 17.0f);
  }
}

TEST(SkyScene, RainShowsOnlyLowInTheRain) {
  // The refused cases each break one condition, first the distance, then the strength, then the
  // flag, and leave the others met.
  EXPECT_TRUE(rain_visible(true, 0.65f, 200.0));
  EXPECT_FALSE(rain_visible(true, 0.65f, 300.0));
  EXPECT_FALSE(rain_visible(true, 0.02f, 10.0));
  EXPECT_FALSE(rain_visible(false, 1.0f, 10.0));
}

TEST(SkyMaterials, BindingsInDeclarationOrder) {
  std::vector<engine::render::MaterialBinding> out;
  ASSERT_TRUE(SkyMaterial{}.bindings(out, {}));
  ASSERT_EQ(out.size(), 7u);
  for (std::uint32_t i = 0; i < 7; ++i) {
    EXPECT_EQ(out[i].binding, i);
    EXPECT_EQ(out[i].bytes.size(), i == 4 ? 64u : 16u);
  }
  // The vector is reused without clearing, so a size of 4 shows that bindings() replaces the old
  // content and does not append.
  ASSERT_TRUE(CloudMaterial{}.bindings(out, {}));
  EXPECT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1].bytes.size(), 64u);
  ASSERT_TRUE(RainMaterial{}.bindings(out, {}));
  EXPECT_EQ(out.size(), 2u);
  EXPECT_TRUE(SkyMaterial{}.pipeline().double_sided);
  EXPECT_EQ(CloudMaterial{}.pipeline().alpha_mode, engine::render::AlphaMode::Blend);
  EXPECT_EQ(LimbMaterial{}.pipeline().alpha_mode, engine::render::AlphaMode::Additive);
  EXPECT_FALSE(RainMaterial{}.pipeline().depth_write);
}

}  // namespace
}  // namespace quarn::plugins::sky
