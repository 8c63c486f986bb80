// A farm on the synthetic planet, drawn on lavapipe: a completed building of
// a kind with a plowed ground part under the camera's focus and a wheat
// field beside it. The plot paints the terrain brown, the wheat changes the
// frame, validation stays silent, and sowing and despawning the building
// again and again leaves the renderer's meshes and materials as they were.
// QUARN_TEST_SCREENSHOT_DIR keeps the frames (fields_before.png, fields_after.png).
#include <gtest/gtest.h>

#include <cstdlib>

#include <glm/gtc/quaternion.hpp>

#include "planet_app.hpp"
#include "test_dir.hpp"
#include "world/farm/farm_plots.hpp"
#include "world/farm/farm_plugin.hpp"
#include "world/farm/farm_site.hpp"
#include "world/scatter/scatter_plugin.hpp"
#include "world/scatter/scatter_sowing.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/query.hpp"

namespace quarn::plugins::scatter {
namespace {

constexpr std::uint8_t kFarmKind = 4;

farm::FarmComposites farm_composites() {
  farm::FarmComposites c;
  core::GroundRect plot;
  plot.surface = "plowed";
  plot.half_size = {14, 14};
  plot.edge_fade = 1.0f;
  core::ScatterRect wheat;
  wheat.prop = "wheat";
  wheat.offset = {-9, 0};
  wheat.half_extents = {4, 10};
  wheat.density = 6.0f;
  wheat.height = 1.4f;
  wheat.jitter = 0.5f;
  wheat.row_pitch = 0.6f;
  c.by_kind[kFarmKind] = {{wheat}, {plot}};
  return c;
}

class DisplayFields : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(testing::synthetic_atlas().empty()) << "the synthetic planet was not written"; }
};

engine::render::Renderer& renderer(engine::App& app) {
  return *app.world().resource<engine::render::RenderContext>().renderer;
}

engine::render::Pixels pixels(engine::App& app, const char* name) {
  if (const char* keep = std::getenv("QUARN_TEST_SCREENSHOT_DIR")) {
    static_cast<void>(renderer(app).save_png(std::filesystem::path(keep) / name));
  }
  auto p = renderer(app).read_pixels();
  EXPECT_TRUE(p.ok());
  return p.ok() ? *p : engine::render::Pixels{};
}

// The building at the focus, upright on the sphere.
engine::Entity farm_at(engine::World& w, std::uint64_t id) {
  const glm::dvec3 up(w.resource<camera::OrbitCam>().pose().target);
  engine::Transform tf = engine::Transform::from_translation(up * 12742.0);
  const glm::vec3 n = glm::normalize(glm::vec3(up)), y(0, 1, 0);
  tf.rotation = glm::angleAxis(std::acos(glm::dot(y, n)), glm::normalize(glm::cross(y, n)));
  return w.spawn(tf, engine::Visibility::Visible, farm::FarmSite{id, kFarmKind, true, 8});
}

glm::vec3 centre(const engine::render::Pixels& px) {
  glm::vec3 sum(0.0f);
  for (std::uint32_t y = px.height / 2 - 3; y < px.height / 2 + 3; ++y) {
    for (std::uint32_t x = px.width / 2 - 3; x < px.width / 2 + 3; ++x) {
      const std::uint8_t* p = px.at(x, y);
      sum += glm::vec3(p[0], p[1], p[2]);
    }
  }
  return sum / 36.0f;
}

TEST_F(DisplayFields, PlotAndWheatChangeTheFrameAndGoWithTheirBuilding) {
  testing::PlanetApp p(testing::synthetic_atlas(), "42.5,11.8,45", true, 128);
  p.app.world().resource_mut<camera::OrbitCam>().tilt = 0.5;
  p.app.add_plugins(ScatterPlugin{}, farm::FarmPlugin{});
  p.app.insert_resource(farm_composites());
  ASSERT_TRUE(p.settle());
  auto& w = p.app.world();
  const auto before = pixels(p.app, "fields_before.png");

  const engine::Entity farm = farm_at(w, 1);
  engine::Entity crop = engine::Entity::null();
  for (int i = 0; i < 20 && crop.is_null(); ++i) {
    p.app.update();
    if (const auto* sown = w.get<ScatterSown>(farm); sown && sown->fields.size() == 1) crop = sown->fields[0].crop;
  }
  ASSERT_FALSE(crop.is_null()) << "the wheat is sown once its terrain is in";
  for (int i = 0; i < 3; ++i) p.app.update();  // the material and the atlas reach the GPU
  ASSERT_TRUE(w.get<engine::render::MeshMaterial3d>(crop)) << "the field draws";
  const auto after = pixels(p.app, "fields_after.png");
  EXPECT_EQ(renderer(p.app).validation_errors(), 0u);

  ASSERT_EQ(before.rgba.size(), after.rgba.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < before.rgba.size(); i += 4) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d += std::abs(int(before.rgba[i + c]) - int(after.rgba[i + c]));
    differ += d > 12 ? 1 : 0;
  }
  EXPECT_GE(differ * 10, before.rgba.size() / 4) << differ << " pixels differ";
  // The plowed soil under the focus: the centre turns from grass towards brown.
  const glm::vec3 grass = centre(before), soil = centre(after);
  const farm::FarmSurface& plowed = farm::farm_surface("plowed");
  const glm::vec3 brown = 255.0f * glm::vec3(plowed.soil_hi[0], plowed.soil_hi[1], plowed.soil_hi[2]);
  auto hue = [](glm::vec3 c) { return glm::normalize(c + glm::vec3(1.0f)); };
  EXPECT_LT(glm::distance(hue(soil), hue(brown)), glm::distance(hue(grass), hue(brown)))
      << "centre " << grass.r << "," << grass.g << "," << grass.b << " -> " << soil.r << "," << soil.g << "," << soil.b;
  EXPECT_GT(soil.r - soil.g, grass.r - grass.g);

  // Sown and despawned a hundred times (as culling respawns buildings): the
  // meshes and materials go with their entities. The camera rests meanwhile.
  w.despawn_recursive(farm);
  for (auto cam : w.query<engine::Mut<engine::render::Camera3d>>()) cam->active = false;
  p.app.update();
  p.app.update();
  const engine::render::ResourceCounts start = renderer(p.app).resource_counts();
  for (std::uint64_t i = 0; i < 100; ++i) {
    const engine::Entity again = farm_at(w, 2 + i);
    auto sown = [&] {
      const auto* s = w.get<ScatterSown>(again);
      return s && s->fields.size() == 1 && !s->fields[0].crop.is_null();
    };
    for (int k = 0; k < 5 && !sown(); ++k) p.app.update();  // placed in PostUpdate, sown the frame after
    ASSERT_TRUE(sown()) << i;
    w.despawn_recursive(again);
    p.app.update();
  }
  p.app.update();
  const engine::render::ResourceCounts end = renderer(p.app).resource_counts();
  EXPECT_EQ(end.meshes, start.meshes);
  EXPECT_EQ(end.materials, start.materials);
}

}  // namespace
}  // namespace quarn::plugins::scatter
