#include "frame_uniforms.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quarn::engine::render {
namespace {

// More lights than the uniform holds: the extra ones are left out, and only
// the first shadowed point lights get one of the few shadow slots.
TEST(FrameLights, ExtraLightsAndShadowsBeyondTheSlotsAreLeftOut) {
  Scene s;
  for (int i = 0; i < 6; ++i) {
    DirectionalLight d;
    d.shadows = i >= 2;  // the first that asks (index 2) casts the cascades
    s.directional_lights.push_back(d);
  }
  for (std::uint32_t i = 0; i < kMaxPointLights + 4; ++i) {
    PointLight p;
    p.shadows = i % 2 == 1;
    s.point_lights.push_back(p);
  }
  const FrameLights l = frame_lights(s, 1.0f, 1024);
  EXPECT_EQ(l.uniform.counts.x, 4u);
  EXPECT_EQ(l.uniform.counts.y, kMaxPointLights);
  EXPECT_EQ(l.uniform.counts.z, s.directional_lights[2].cascades.count);
  EXPECT_EQ(l.cascades, s.directional_lights[2].cascades.count);
  EXPECT_EQ(l.uniform.shadow_params.z, 2.0f) << "the shadowed directional light";
  EXPECT_EQ(l.point_shadow_views, kMaxPointShadows * 6);
  // Lights 1, 3, 5, 7 take the slots; 9 asks too late.
  EXPECT_EQ(l.uniform.points[7].color_intensity.w, 3.0f);
  EXPECT_EQ(l.uniform.points[9].color_intensity.w, -1.0f);
  EXPECT_EQ(l.uniform.points[8].color_intensity.w, -1.0f);
  EXPECT_TRUE(l.shadows);
  EXPECT_EQ(l.shadow_distance, std::numeric_limits<float>::max()) << "point lights cast from anywhere";

  s.point_lights.clear();
  const FrameLights sun_only = frame_lights(s, 1.0f, 1024);
  EXPECT_EQ(sun_only.shadow_distance, s.directional_lights[2].cascades.max_distance);
  EXPECT_EQ(sun_only.point_shadow_views, 0u);

  s.directional_lights.clear();
  const FrameLights none = frame_lights(s, 1.0f, 1024);
  EXPECT_FALSE(none.shadows);
  EXPECT_EQ(none.cascades, 0u);
  EXPECT_EQ(none.uniform.shadow_params.z, -1.0f);
}

// The view uniform keeps the last frame's unjittered view-projection for
// reprojection, whether or not this frame is jittered.
TEST(ViewUniform, CarriesTheLastFramesSteadyViewProjection) {
  Camera cam;
  glm::mat4 prev(1.0f);
  const gpu::ViewUniform first = view_uniform(cam, {64, 32}, glm::vec2(0.5f, -0.5f), prev);
  EXPECT_EQ(first.prev_view_proj, glm::mat4(1.0f));
  const glm::mat4 steady = cam.projection_matrix(2.0f) * cam.view_matrix();
  EXPECT_EQ(prev, steady);
  EXPECT_NE(first.view_proj, steady) << "jittered";
  // Half a pixel of a 64-wide target is 1/64 in NDC.
  EXPECT_NEAR((first.proj - cam.projection_matrix(2.0f))[2][0] / first.proj[2][3], 1.0f / 64.0f, 1e-6f);
  const gpu::ViewUniform second = view_uniform(cam, {64, 32}, std::nullopt, prev);
  EXPECT_EQ(second.prev_view_proj, steady);
  EXPECT_EQ(second.view_proj, steady);
}

}  // namespace
}  // namespace quarn::engine::render
