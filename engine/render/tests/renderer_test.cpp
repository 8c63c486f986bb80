#include "render_fixture.hpp"

#include <cstring>

namespace quarn::engine::render::testing {
namespace {

using Offscreen = RenderTest;

TEST_F(Offscreen, LitSphereIsBrighterTowardTheLight) {
  Scene s;
  s.camera = look_at({0, 0, 4}, {0, 0, 0});
  // Light travels from +X to -X: the sphere's right side faces it.
  s.directional_lights.emplace_back().direction = glm::vec3(-1, 0, 0);  // white, 10,000 lux
  s.ambient.brightness = 50.0f;
  StandardMaterial m;
  m.base_color = {0.8f, 0.8f, 0.8f, 1.0f};
  s.instances.push_back({mesh(make_uv_sphere(1.0f, 32, 16)), material(m), glm::mat4(1.0f)});
  Pixels p = frame(s);
  float right = luminance(p, 88, 64);
  float left = luminance(p, 40, 64);
  float centre = luminance(p, 64, 64);
  EXPECT_GT(right, left + 40.0f);
  EXPECT_GT(right, centre);
  EXPECT_GT(centre, left);
  // Background stays the clear colour.
  EXPECT_EQ(luminance(p, 2, 2), 0.0f);
  EXPECT_EQ(r().last_frame_stats().draw_calls, 1u);
}

// A CPU renderer reads host memory as its own: meshes are written in place,
// without a staging copy; the staging path stays for discrete GPUs. Both
// draw the same sphere.
TEST_F(Offscreen, MeshesAreUploadedInPlaceOnACpuDeviceAndThroughStagingElsewhere) {
  auto& ctx = r().impl().gpu();
  ASSERT_EQ(ctx.properties.deviceType, VK_PHYSICAL_DEVICE_TYPE_CPU);
  EXPECT_TRUE(ctx.unified_memory);
  const MeshData sphere = make_uv_sphere(1.0f, 32, 16);
  StandardMaterial m;
  m.base_color = {0.8f, 0.8f, 0.8f, 1.0f};
  const MaterialId grey = material(m);
  float drawn[2] = {};
  for (const bool unified : {true, false}) {
    ctx.unified_memory = unified;
    const MeshId id = mesh(sphere);
    ctx.unified_memory = true;
    const MeshSlot& slot = r().impl().meshes[id.index];
    // In place: the buffer the draw reads is mapped and holds the vertices.
    if (unified) {
      ASSERT_NE(slot.vertices.mapped(), nullptr);
      ASSERT_NE(slot.indices.mapped(), nullptr);
      EXPECT_EQ(std::memcmp(slot.vertices.mapped(), sphere.vertices.data(), sphere.vertices.size() * sizeof(Vertex)), 0);
      EXPECT_EQ(std::memcmp(slot.indices.mapped(), sphere.indices.data(), sphere.indices.size() * sizeof(std::uint32_t)),
                0);
    }
    Scene s;
    s.camera = look_at({0, 0, 4}, {0, 0, 0});
    s.directional_lights.emplace_back().direction = glm::vec3(0, 0, -1);
    s.ambient.brightness = 50.0f;
    s.instances.push_back({id, grey, glm::mat4(1.0f)});
    drawn[unified ? 0 : 1] = luminance(frame(s), 64, 64);
    r().remove_mesh(id);
  }
  EXPECT_GT(drawn[0], 40.0f);
  EXPECT_EQ(drawn[0], drawn[1]);
}

// A square grid of n x n cells in the XY plane facing +Z, `side` wide around
// `centre`: its vertices, and (with `indices`) its triangles.
MeshData grid(glm::vec2 centre, float side, std::uint32_t n, bool indices) {
  MeshData m;
  for (std::uint32_t j = 0; j <= n; ++j) {
    for (std::uint32_t i = 0; i <= n; ++i) {
      Vertex v;
      v.position = glm::vec3(centre + side * (glm::vec2(i, j) / float(n) - 0.5f), 0.0f);
      v.normal = {0, 0, 1};
      m.vertices.push_back(v);
    }
  }
  for (std::uint32_t j = 0; indices && j < n; ++j) {
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t a = j * (n + 1) + i, d = a + n + 1;
      m.indices.insert(m.indices.end(), {a, a + 1, d + 1, a, d + 1, d});
    }
  }
  m.aabb = compute_aabb(m.vertices);
  return m;
}

// Two meshes draw with one index list kept once: each draws alone once the
// other is removed, and the list goes with the last of them (and its adder's
// hold), once no frame in flight uses it (the validation layer reports a
// buffer destroyed under a pending frame).
TEST_F(Offscreen, MeshesShareOneIndexListFreedWithTheLastOfThem) {
  constexpr std::uint32_t kCells = 64;
  const MeshData left = grid({-0.8f, 0.0f}, 1.0f, kCells, false), right = grid({0.8f, 0.0f}, 1.0f, kCells, false);
  const std::vector<std::uint32_t> indices = grid({}, 1.0f, kCells, true).indices;
  const VkDeviceSize vertex_bytes = left.vertices.size() * sizeof(Vertex), index_bytes = indices.size() * 4;
  StandardMaterial m;
  m.unlit = true;
  const MaterialId white = material(m);
  Scene s;
  s.camera = look_at({0, 0, 4}, {0, 0, 0});
  auto drawn = [&](std::uint32_t x) { return frame(s).at(x, 64)[0] > 200; };
  for (std::uint32_t i = 0; i <= kFramesInFlight; ++i) ASSERT_TRUE(r().render(s).ok());
  const VkDeviceSize before = gpu_bytes_in_use(r());
  const std::size_t lists = r().resource_counts().shared_indices;

  auto shared = r().add_shared_indices(indices);
  ASSERT_TRUE(shared.ok()) << shared.error().what();
  auto a = r().add_mesh(left, *shared), b = r().add_mesh(right, *shared);
  ASSERT_TRUE(a.ok()) << a.error().what();
  ASSERT_TRUE(b.ok()) << b.error().what();
  EXPECT_LT(gpu_bytes_in_use(r()), before + 2 * vertex_bytes + 2 * index_bytes) << "the list is kept once";
  s.instances = {{*a, white, glm::mat4(1.0f)}, {*b, white, glm::mat4(1.0f)}};
  EXPECT_TRUE(drawn(40));
  EXPECT_TRUE(drawn(88));
  EXPECT_FALSE(drawn(64));

  // The adder lets go: the meshes hold the list.
  r().remove_shared_indices(*shared);
  r().remove_shared_indices(*shared);  // twice is harmless
  EXPECT_EQ(r().resource_counts().shared_indices, lists + 1);
  EXPECT_FALSE(r().add_mesh(left, *shared).ok()) << "a list its adder let go takes no new meshes";
  for (std::uint32_t i = 0; i <= kFramesInFlight; ++i) ASSERT_TRUE(r().render(s).ok());
  EXPECT_TRUE(drawn(40));
  EXPECT_TRUE(drawn(88));

  const VkDeviceSize both = gpu_bytes_in_use(r());
  r().remove_mesh(*a);
  for (std::uint32_t i = 0; i <= kFramesInFlight; ++i) ASSERT_TRUE(r().render(s).ok());
  EXPECT_FALSE(drawn(40));
  EXPECT_TRUE(drawn(88)) << "the other mesh still draws with the list";
  const VkDeviceSize one = gpu_bytes_in_use(r());
  EXPECT_LE(one, both - vertex_bytes);
  EXPECT_GT(one, both - vertex_bytes - index_bytes) << "the list stays while a mesh draws with it";
  EXPECT_EQ(r().resource_counts().shared_indices, lists + 1);

  r().remove_mesh(*b);
  EXPECT_EQ(r().resource_counts().shared_indices, lists);
  for (std::uint32_t i = 0; i <= kFramesInFlight; ++i) ASSERT_TRUE(r().render(s).ok());
  EXPECT_FALSE(drawn(88));
  EXPECT_LE(gpu_bytes_in_use(r()), one - vertex_bytes - index_bytes) << "the list went with its last mesh";
}

// A mesh moved to another list draws with it from the next frame and lets
// go of the old one (the last hold on it: the list goes).
TEST_F(Offscreen, AMeshMovesToAnotherSharedList) {
  const MeshData bare = grid({}, 2.0f, 4, false);
  const std::vector<std::uint32_t> whole = grid({}, 2.0f, 4, true).indices;
  const std::vector<std::uint32_t> left_half = [&] {
    std::vector<std::uint32_t> out;
    for (std::size_t cell = 0; cell < 16; ++cell) {
      if (cell % 4 < 2) out.insert(out.end(), whole.begin() + 6 * cell, whole.begin() + 6 * cell + 6);
    }
    return out;
  }();
  auto all = r().add_shared_indices(whole), half = r().add_shared_indices(left_half);
  ASSERT_TRUE(all.ok() && half.ok());
  auto id = r().add_mesh(bare, *all);
  ASSERT_TRUE(id.ok()) << id.error().what();
  StandardMaterial m;
  m.unlit = true;
  Scene s;
  s.camera = look_at({0, 0, 4}, {0, 0, 0});
  s.instances.push_back({*id, material(m), glm::mat4(1.0f)});
  EXPECT_GT(frame(s).at(80, 64)[0], 200);
  const std::size_t lists = r().resource_counts().shared_indices;
  r().remove_shared_indices(*all);
  ASSERT_TRUE(r().set_mesh_indices(*id, *half).ok());
  EXPECT_EQ(r().resource_counts().shared_indices, lists - 1) << "the mesh held the whole list last";
  const Pixels p = frame(s);
  EXPECT_GT(p.at(48, 64)[0], 200) << "the left half stays";
  EXPECT_EQ(p.at(80, 64)[0], 0) << "the right half is gone";
  EXPECT_FALSE(r().set_mesh_indices(*id, *all).ok()) << "a list that went";
  EXPECT_FALSE(r().set_mesh_indices(mesh(make_quad(1.0f)), *half).ok()) << "a mesh of its own indices";
  r().remove_mesh(*id);
  r().remove_shared_indices(*half);
}

TEST_F(Offscreen, MeshesDrawnWithSharedIndicesAreChecked) {
  const std::vector<std::uint32_t> indices = grid({}, 1.0f, 4, true).indices;
  auto shared = r().add_shared_indices(indices);
  ASSERT_TRUE(shared.ok()) << shared.error().what();
  EXPECT_FALSE(r().add_shared_indices(std::span<const std::uint32_t>{}).ok());
  EXPECT_FALSE(r().add_mesh(grid({}, 1.0f, 3, false), *shared).ok()) << "an index beyond the vertices";
  EXPECT_FALSE(r().add_mesh(grid({}, 1.0f, 4, true), *shared).ok()) << "indices of its own";
  MeshData lines = grid({}, 1.0f, 4, false);
  lines.topology = Topology::Lines;
  EXPECT_FALSE(r().add_mesh(lines, *shared).ok()) << "another topology";
  EXPECT_FALSE(r().add_mesh(grid({}, 1.0f, 4, false), SharedIndicesId{}).ok()) << "an unknown list";
  auto fits = r().add_mesh(grid({}, 1.0f, 4, false), *shared);
  ASSERT_TRUE(fits.ok()) << fits.error().what();
  // Replaced by a mesh of its own indices, it lets go of the list.
  ASSERT_TRUE(r().update_mesh(*fits, make_quad(1.0f)).ok());
  const std::size_t lists = r().resource_counts().shared_indices;
  r().remove_shared_indices(*shared);
  EXPECT_EQ(r().resource_counts().shared_indices, lists - 1);
  r().remove_mesh(*fits);
}

TEST_F(Offscreen, OrthographicViewKeepsSizesAtAnyDistance) {
  StandardMaterial m;
  m.unlit = true;
  MeshId quad = mesh(make_quad(1.0f));
  MaterialId mat = material(m);
  auto width_at = [&](float distance) {
    Scene s;
    s.camera.world_from_view = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, distance));
    s.camera.projection = Orthographic{4.0f};
    s.instances.push_back({quad, mat, glm::mat4(1.0f)});
    Pixels p = frame(s);
    int lit = 0;
    for (std::uint32_t x = 0; x < 128; ++x) lit += p.at(x, 64)[0] > 128;
    return lit;
  };
  // One unit of a four-unit-high view is a quarter of 128 pixels.
  EXPECT_NEAR(width_at(5.0f), 32, 1);
  EXPECT_NEAR(width_at(50.0f), 32, 1);
}

TEST_F(Offscreen, ResizedTargetKeepsDrawing) {
  ASSERT_TRUE(r().resize(64, 32).ok());
  Scene s = {};
  s.camera.clear_color = {1, 1, 1, 1};
  Pixels p = frame(s);
  EXPECT_EQ(p.width, 64u);
  EXPECT_EQ(p.height, 32u);
  EXPECT_GT(p.at(63, 31)[0], 200);
  EXPECT_FALSE(r().resize(0, 32).ok());
  ASSERT_TRUE(r().resize(128, 128).ok());
}

TEST_F(Offscreen, RemovedMeshesAndMaterialsAreNotDrawn) {
  Scene s;
  s.camera = look_at({0, 0, 4}, {0, 0, 0});
  StandardMaterial m;
  m.unlit = true;
  MeshId sphere = mesh(make_uv_sphere(1.0f, 16, 8));
  MaterialId mat = material(m);
  s.instances.push_back({sphere, mat, glm::mat4(1.0f)});
  EXPECT_GT(frame(s).at(64, 64)[0], 200);
  r().remove_material(mat);
  EXPECT_EQ(frame(s).at(64, 64)[0], 0);
  s.instances[0].material = material(m);
  r().remove_mesh(sphere);
  EXPECT_EQ(frame(s).at(64, 64)[0], 0);
  EXPECT_EQ(r().last_frame_stats().draw_calls, 0u);
  // A removed id stays dead even when new meshes arrive.
  MeshId fresh = mesh(make_uv_sphere(1.0f, 16, 8));
  EXPECT_NE(fresh, sphere);
  EXPECT_EQ(frame(s).at(64, 64)[0], 0);
  EXPECT_FALSE(r().update_mesh(sphere, make_quad(1.0f)).ok());
}

TEST_F(Offscreen, UpdatedMeshKeepsItsId) {
  Scene s;
  s.camera = look_at({0, 0, 4}, {0, 0, 0});
  StandardMaterial m;
  m.unlit = true;
  MeshId id = mesh(make_quad(0.5f));
  s.instances.push_back({id, material(m), glm::mat4(1.0f)});
  EXPECT_EQ(frame(s).at(20, 64)[0], 0);
  ASSERT_TRUE(r().update_mesh(id, make_quad(3.0f)).ok());
  EXPECT_GT(frame(s).at(20, 64)[0], 200) << "the larger quad reaches the edge";
  // An emptied mesh keeps its id and draws nothing until it is filled again.
  ASSERT_TRUE(r().update_mesh(id, MeshData{}).ok());
  EXPECT_EQ(frame(s).at(20, 64)[0], 0) << "an empty mesh draws nothing";
  ASSERT_TRUE(r().update_mesh(id, make_quad(3.0f)).ok());
  EXPECT_GT(frame(s).at(20, 64)[0], 200) << "the same id is filled again";
}

// A removed image stays on the GPU while a frame in flight may still sample
// it (the validation layer reports an image destroyed under a pending frame),
// and is freed once those frames are done; its material falls back to white.
TEST_F(Offscreen, RemovedImageIsFreedOnceNoFrameInFlightUsesIt) {
  constexpr std::uint32_t kSide = 256;
  constexpr VkDeviceSize kImageBytes = VkDeviceSize(kSide) * kSide * 4;
  Scene s;
  s.camera.world_from_view = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 2));
  auto tex = r().add_image(solid_image(kSide, kSide, {255, 0, 0, 255}));
  ASSERT_TRUE(tex.ok()) << tex.error().what();
  StandardMaterial m;
  m.unlit = true;
  m.base_color_texture = *tex;
  MaterialId textured = material(m);
  s.instances.push_back({mesh(make_quad(4.0f)), textured, glm::mat4(1.0f)});
  Pixels before = frame(s);
  EXPECT_GT(before.at(64, 64)[0], 200);
  EXPECT_EQ(before.at(64, 64)[1], 0);
  // Enough frames that what earlier tests left for later is gone too.
  for (std::uint32_t i = 0; i <= kFramesInFlight; ++i) ASSERT_TRUE(r().render(s).ok());

  const VkDeviceSize held = gpu_bytes_in_use(r());
  r().remove_image(*tex);
  for (std::uint32_t i = 0; i < kFramesInFlight; ++i) {
    ASSERT_TRUE(r().render(s).ok());
    EXPECT_EQ(gpu_bytes_in_use(r()), held) << "freed " << i << " frames after the removal";
  }
  ASSERT_TRUE(r().render(s).ok());
  EXPECT_LE(gpu_bytes_in_use(r()), held - kImageBytes);
  Pixels p = r().read_pixels().value_or(Pixels{});
  ASSERT_FALSE(p.rgba.empty());
  EXPECT_GT(p.at(64, 64)[1], 200) << "white where the texture was";

  EXPECT_FALSE(r().update_image(*tex, Image::solid({0, 255, 0, 255})).ok());
  EXPECT_FALSE(r().add_material(m).ok()) << "a removed image cannot be named again";
  r().remove_image(*tex);  // twice is harmless
}


TEST_F(Offscreen, EmptiedMeshDrawsNothingAndCanBeFilledAgain) {
  StandardMaterial m;
  m.unlit = true;
  MeshId quad = mesh(make_quad(1.0f));
  Scene s;
  s.camera = look_at({0, 0, 3}, {0, 0, 0});
  s.instances.push_back({quad, material(m), glm::mat4(1.0f)});
  EXPECT_GT(frame(s).at(64, 64)[0], 128);
  // Emptying keeps the id: the instance stays in the scene and draws nothing.
  ASSERT_TRUE(r().update_mesh(quad, MeshData{}).ok());
  EXPECT_EQ(frame(s).at(64, 64)[0], 0);
  EXPECT_EQ(r().last_frame_stats().draw_calls, 0u);
  ASSERT_TRUE(r().update_mesh(quad, make_quad(1.0f)).ok());
  EXPECT_GT(frame(s).at(64, 64)[0], 128);
  // A mesh may also start empty.
  auto empty = r().add_mesh(MeshData{});
  ASSERT_TRUE(empty.ok());
  s.instances.push_back({*empty, s.instances[0].material, glm::mat4(1.0f)});
  frame(s);
  EXPECT_EQ(r().last_frame_stats().draw_calls, 1u);
}

}  // namespace
}  // namespace quarn::engine::render::testing
