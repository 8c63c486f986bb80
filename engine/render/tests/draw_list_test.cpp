/*
 * Turns small hand-made scenes into draw lists and checks how instances are culled, sorted and
 * grouped, then checks the allocator that hands out byte ranges. The draw list tests fill the
 * fixture's scene and tables, call build and read the batches left in out. A batch names a mesh, a
 * material and a run of instances, and its first_instance indexes the shared transforms array. No
 * renderer or device is created, since the mesh and material tables are plain structs.
 */
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "draw_list.hpp"
#include "range_allocator.hpp"

namespace quarn::engine::render {
namespace {

glm::mat4 at(float x, float y, float z) { return glm::translate(glm::mat4(1.0f), {x, y, z}); }

// Materials 0 and 1 are opaque and 2 is blended. The two meshes have equal bounds, so only their
// ids tell them apart.
struct DrawListFixture : ::testing::Test {
  std::vector<MeshInfo> meshes{{true, {glm::vec3(-0.5f), glm::vec3(0.5f)}}, {true, {glm::vec3(-0.5f), glm::vec3(0.5f)}}};
  std::vector<MaterialInfo> materials{{true, AlphaMode::Opaque, true}, {true, AlphaMode::Opaque, true},
                                      {true, AlphaMode::Blend, false}};
  Scene scene;
  DrawListScratch scratch;
  DrawList out;
  // The camera sits at z = 10 and looks along -Z, so a larger z is nearer and anything well past
  // 10 is behind it.
  DrawListFixture() { scene.camera.world_from_view = at(0, 0, 10); }
  // Can be called again within a test: scratch and out are reused, and the new lists replace the
  // old ones.
  void build(bool batching = true, bool shadows = false) {
    DrawListOptions o;
    o.batching = batching;
    o.shadows = shadows;
    o.shadow_distance = 100.0f;
    build_draw_list(scene, 1.0f, meshes, materials, o, scratch, out);
  }
};

TEST_F(DrawListFixture, IdenticalInstancesShareOneDrawAndOthersSplit) {
  for (int i = 0; i < 5; ++i) scene.instances.push_back({MeshId{0}, MaterialId{0}, at(float(i) * 0.1f, 0, 0)});
  scene.instances.push_back({MeshId{1}, MaterialId{0}, at(0, 1, 0)});
  scene.instances.push_back({MeshId{0}, MaterialId{1}, at(0, -1, 0)});
  // Interleave to show grouping does not depend on the given order.
  scene.instances.push_back({MeshId{0}, MaterialId{0}, at(0.7f, 0, 0)});
  // The eight instances form three mesh and material pairs: 6 of (0, 0), 1 of (1, 0) and 1 of (0,
  // 1).
  build();
  ASSERT_EQ(out.opaque.size(), 3u);
  std::uint32_t total = 0;
  for (const auto& b : out.opaque) {
    total += b.instance_count;
    if (b.mesh == MeshId{0} && b.material == MaterialId{0}) {
      EXPECT_EQ(b.instance_count, 6u);
    }
  }
  EXPECT_EQ(total, 8u);

  // Without batching each instance gets its own draw. A count of 8 rather than 11 also shows that
  // the three earlier batches were cleared.
  build(false);
  EXPECT_EQ(out.opaque.size(), 8u);
}

TEST_F(DrawListFixture, InstancesOutsideTheFrustumAreCulled) {
  scene.instances.push_back({MeshId{0}, MaterialId{0}, at(0, 0, 0)});
  scene.instances.push_back({MeshId{0}, MaterialId{0}, at(0, 0, 20)});    // behind the camera
  scene.instances.push_back({MeshId{0}, MaterialId{0}, at(500, 0, 0)});   // far to the side
  scene.instances.push_back({MeshId{0}, MaterialId{0}, at(0, 0, -1e6f)}); // far ahead: no far plane
  build();
  EXPECT_EQ(out.culled, 2u);
  // The two survivors share mesh and material, so they land in one batch despite being a million
  // units apart.
  ASSERT_EQ(out.opaque.size(), 1u);
  EXPECT_EQ(out.opaque[0].instance_count, 2u);
}

TEST_F(DrawListFixture, TransparentInstancesGoBackToFront) {
  scene.instances.push_back({MeshId{0}, MaterialId{2}, at(0, 0, 5)});
  scene.instances.push_back({MeshId{0}, MaterialId{2}, at(0, 0, -5)});
  scene.instances.push_back({MeshId{0}, MaterialId{2}, at(0, 0, 0)});
  scene.instances.push_back({MeshId{1}, MaterialId{2}, at(0, 0, 2)});
  build();
  // Consecutive equal draws may share one instanced draw; order within it is kept.
  std::vector<float> z;
  // Walks the batches in draw order and reads each instance's z from the translation column of its
  // matrix.
  for (const auto& b : out.transparent) {
    for (std::uint32_t i = 0; i < b.instance_count; ++i) z.push_back(out.transforms[b.first_instance + i][3].z);
  }
  EXPECT_EQ(z, (std::vector<float>{-5, 0, 2, 5}));
  // Sorted by depth the meshes run 0, 0, 1, 0. Only neighbours may merge, so z = 5 cannot join -5
  // and 0 across the other mesh, which leaves three draws.
  EXPECT_EQ(out.transparent.size(), 3u);
}

TEST_F(DrawListFixture, OpaquePartsOfBlendedMaterialsComeFirstAndTheirRestStaysBlended) {
  // Material 3: blended, with an opaque part; the mask and opaque materials
  // have lower indices, so only the rank puts the part first.
  materials.push_back({true, AlphaMode::Blend, false});
  materials.back().opaque_part = true;
  materials.push_back({true, AlphaMode::Mask, true});
  scene.instances.push_back({MeshId{0}, MaterialId{4}, at(0, 0, 0)});
  scene.instances.push_back({MeshId{0}, MaterialId{0}, at(0, 0, 1)});
  scene.instances.push_back({MeshId{1}, MaterialId{3}, at(0, 0, 2)});
  scene.instances.push_back({MeshId{0}, MaterialId{2}, at(0, 0, 3)});
  scene.instances.push_back({MeshId{1}, MaterialId{3}, at(0, 0, 20)});  // behind: in neither list
  build();
  std::vector<std::pair<std::uint32_t, bool>> opaque;
  for (const auto& b : out.opaque) opaque.emplace_back(b.material.index, b.opaque_part);
  EXPECT_EQ(opaque, (std::vector<std::pair<std::uint32_t, bool>>{{3, true}, {0, false}, {4, false}}));
  ASSERT_EQ(out.transparent.size(), 2u);
  for (const auto& b : out.transparent) EXPECT_FALSE(b.opaque_part);
  EXPECT_EQ(out.transparent[0].material, MaterialId{3}) << "the farther";
  EXPECT_EQ(out.opaque[0].instance_count, 1u);
  // The instance behind the camera would have gone into both lists, yet it counts as culled once.
  EXPECT_EQ(out.culled, 1u);
}

TEST_F(DrawListFixture, ShadowCastersAreOpaqueAndNotOptedOut) {
  scene.instances.push_back({MeshId{0}, MaterialId{0}, at(0, 0, 0)});
  scene.instances.push_back({MeshId{0}, MaterialId{0}, at(1, 0, 0), false});  // casts no shadows
  scene.instances.push_back({MeshId{0}, MaterialId{2}, at(2, 0, 0)});         // blended
  scene.instances.push_back({MeshId{0}, MaterialId{0}, at(0, 0, 20)});        // behind, still a caster
  build(true, true);
  ASSERT_EQ(out.shadow.size(), 1u);
  // The casters at z = 0 and z = 20 share one batch, so the camera's frustum does not limit this
  // list.
  EXPECT_EQ(out.shadow[0].instance_count, 2u);
}

TEST_F(DrawListFixture, RemovedOrUnknownResourcesAreSkipped) {
  meshes[1].live = false;
  scene.instances.push_back({MeshId{1}, MaterialId{0}, at(0, 0, 0)});
  // Ids 7 and 9 lie past the ends of the tables, so an index has to be checked before its entry is
  // read.
  scene.instances.push_back({MeshId{7}, MaterialId{0}, at(0, 0, 0)});
  scene.instances.push_back({MeshId{0}, MaterialId{9}, at(0, 0, 0)});
  build();
  EXPECT_TRUE(out.opaque.empty());
}

TEST(RangeAllocator, AlignsReusesAndMergesFreedRanges) {
  RangeAllocator a(1024);
  auto x = a.allocate(100, 1);
  auto y = a.allocate(100, 256);
  ASSERT_TRUE(x && y);
  EXPECT_EQ(*x, 0u);
  EXPECT_EQ(*y, 256u);
  // 824 bytes are free, but split into 156 between the ranges and 668 after them, so no single gap
  // holds 800.
  EXPECT_FALSE(a.allocate(800, 1).has_value());
  a.free(*x, 100);
  a.free(*y, 100);
  EXPECT_TRUE(a.empty());
  // Succeeds only if both freed ranges and the alignment gap between them have merged with the
  // tail into one range.
  auto whole = a.allocate(1024, 1);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, 0u);
  EXPECT_EQ(a.free_bytes(), 0u);
}

}  // namespace
}  // namespace quarn::engine::render
