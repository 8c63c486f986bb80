#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "scene_fixtures.hpp"
#include "scene_render_fixture.hpp"

namespace quarn::engine::scene {
namespace {

using testing::coverage;

// A tree of two primitives: a brown trunk and a green crown.
std::vector<std::uint8_t> tree_glb() {
  GlbWriter w;
  const std::uint32_t bark = w.add_material({.name = "Bark", .base_color = {0.4f, 0.25f, 0.1f, 1}});
  const std::uint32_t leaves = w.add_material({.name = "Leaves", .base_color = {0.1f, 0.8f, 0.1f, 1}});
  auto box = [](glm::vec3 size, float y) {
    render::MeshData m = render::make_box(size);
    for (auto& v : m.vertices) v.position.y += y;
    m.aabb = render::compute_aabb(m.vertices);
    return m;
  };
  const std::uint32_t mesh = w.add_mesh("tree", {GlbPrimitive{.mesh = box({0.1f, 0.6f, 0.1f}, 0.3f), .material = bark},
                                                 GlbPrimitive{.mesh = box({0.6f, 0.6f, 0.6f}, 0.9f), .material = leaves}});
  w.add_scene("tree", {w.add_node({"tree", Transform{}, mesh, {}, {}})});
  return testing::glb_bytes(w);
}

// One model instantiated 64 times draws in one batch per primitive.
using Forest = testing::SceneRenderApp;

TEST_F(Forest, OneModelInstantiatedManyTimesDrawsInOneBatchPerPrimitive) {
  source->put("tree.glb", tree_glb());
  look_from({0, 12, 0}, {0, 0, 0}, {0, 0, -1});
  app.world().spawn(render::DirectionalLight3d{}, Transform{}.looking_at({0, -1, 0}, {0, 0, -1}));
  for (int i = 0; i < 64; ++i) spawn_scene("tree.glb", Transform::from_xyz(i % 8 - 3.5, 0, i / 8 - 3.5));
  app.update();
  EXPECT_EQ(stats().instances_drawn, 128u);
  EXPECT_EQ(stats().draw_calls, 2u);
  EXPECT_EQ(app.world().resource<GltfGpuCache>().models.size(), 1u);  // uploaded once
  const render::Pixels p = pixels();
  // A green crown over every grid point (the crowns' tops, 10.8 below the
  // camera, show about 10.7 pixels per unit).
  for (int i = 0; i < 64; ++i) {
    const auto x = static_cast<std::uint32_t>(48.0 + (i % 8 - 3.5) * 10.7);
    const auto y = static_cast<std::uint32_t>(48.0 + (i / 8 - 3.5) * 10.7);
    EXPECT_GT(coverage(p, 1, 80, x - 1, y - 1, x + 2, y + 2), 0.5) << "tree " << i;
  }
}

}  // namespace
}  // namespace quarn::engine::scene
