/*
 * Checks read_glb from bytes to model. Most inputs are GLB files built in memory by the writer,
 * then read back as they are or after an edit to their mesh data or JSON. The tests cover a full
 * round trip, images, primitive modes, malformed files and the limits in GltfLimits. Refusals are
 * matched against part of the error text, so rewording a message in the reader can break them.
 */
#include "quarn/engine/scene/gltf.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scene_fixtures.hpp"

namespace quarn::engine::scene {
namespace {

using testing::glb_bytes;
using testing::patch_json;
using testing::two_bone_bar;

// Reads the two-bone bar and compares a sample of each part: nodes, meshes, materials, skin and
// animation. The ASSERT lines guard the indexing and dereferencing after them, so a wrong size
// ends the test instead of reading out of range.
TEST(ReadGlb, ReadsWhatTheWriterWrote) {
  auto model = read_glb(glb_bytes(two_bone_bar()));
  ASSERT_TRUE(model.ok()) << model.error().what();
  ASSERT_EQ(model->scenes.size(), 1u);
  EXPECT_EQ(model->scenes[0].roots.size(), 2u);
  ASSERT_EQ(model->nodes.size(), 4u);
  const auto upper = model->node_named("upper");
  ASSERT_TRUE(upper);
  EXPECT_EQ(model->nodes[*upper].local.translation, glm::dvec3(0, 0.5, 0));
  // A node's animation target comes from the names on the path from the root, so renaming or
  // moving any ancestor changes it.
  const std::string_view path[] = {"Armature", "lower", "upper"};
  EXPECT_EQ(model->nodes[*upper].target, target_id_from_names(path));

  ASSERT_EQ(model->meshes.size(), 1u);
  ASSERT_EQ(model->meshes[0].primitives.size(), 2u);
  const render::MeshData& m = model->meshes[0].primitives[1].mesh;
  // A box has 6 faces with 4 vertices of their own, which makes 24, and 2 triangles per face,
  // which makes 36 indices.
  EXPECT_EQ(m.vertices.size(), 24u);
  EXPECT_EQ(m.indices.size(), 36u);
  ASSERT_EQ(m.skin.size(), 24u);
  // The second primitive follows the second joint, so a mix-up between the two primitives would
  // show here.
  EXPECT_EQ(m.skin[0].joints.x, 1);
  EXPECT_NEAR(m.aabb.max.y, 1.0f, 1e-6f);

  ASSERT_EQ(model->materials.size(), 1u);
  EXPECT_EQ(model->material_named("Body"), 0u);
  EXPECT_EQ(model->materials[0].base.base_color, glm::vec4(1, 0, 0, 1));

  ASSERT_EQ(model->skins.size(), 1u);
  // glm matrices are indexed by column, so [1][3] is the translation of the second joint's matrix.
  // Its -0.5 undoes the 0.5 that places the upper bone.
  EXPECT_EQ(model->skins[0].inverse_binds[1][3], glm::vec4(0, -0.5f, 0, 1));

  ASSERT_EQ(model->animations.size(), 1u);
  const AnimationClip& clip = model->animations[0];
  EXPECT_EQ(clip.name, "bend");
  EXPECT_FLOAT_EQ(clip.duration, 1.0f);
  const BoneCurves* curves = clip.find(model->nodes[*upper].target);
  ASSERT_NE(curves, nullptr);
  const glm::vec4 half = sample_curve(curves->curves[0], 0.5f);
  const glm::quat expect = testing::about_z(glm::radians(45.0f));
  // Compared with a tolerance, since both the file's floats and the interpolation round.
  EXPECT_NEAR(half.z, expect.z, 1e-5f);
  EXPECT_NEAR(half.w, expect.w, 1e-5f);
}

TEST(ReadGlb, ImagesAndSamplersComeWithTheirMaterial) {
  GlbWriter w;
  // Four RGBA pixels for a 2 by 2 image; the first has three different colour values, so swapped
  // channels would be noticed.
  const std::uint8_t px[] = {10, 200, 30, 255, 1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255};
  const std::uint32_t img = w.add_png(encode_png(2, 2, px), "atlas");
  GlbMaterial mat{.name = "Leaves"};
  mat.base_color_image = img;
  w.add_material(mat);
  auto model = read_glb(glb_bytes(w));
  ASSERT_TRUE(model.ok()) << model.error().what();
  ASSERT_EQ(model->images.size(), 1u);
  EXPECT_EQ(model->images[0].pixel(0, 0), (std::array<std::uint8_t, 4>{10, 200, 30, 255}));
  EXPECT_EQ(model->materials[0].base_color_image, 0u);
  GltfLimits geometry;
  // With images skipped, the material must lose its image index too. An index left behind would
  // point into an empty list, and upload_model uses it without a range check.
  geometry.skip_images = true;
  model = read_glb(glb_bytes(w), geometry);
  ASSERT_TRUE(model.ok()) << model.error().what();
  EXPECT_TRUE(model->images.empty());
  EXPECT_FALSE(model->materials[0].base_color_image);
}

// A primitive without indices draws its vertices in order; other primitive
// modes become triangle lists.
TEST(ReadGlb, UnindexedPrimitivesAndStripsBecomeTriangleLists) {
  GlbWriter w;
  GlbPrimitive p{.mesh = testing::skinned_box({1, 1, 1}, {0, 0, 0}, 0)};
  p.mesh.skin.clear();
  // Four vertices are enough to tell the modes apart: as a strip they make two triangles.
  p.mesh.vertices.resize(4);
  p.indexed = false;
  w.add_mesh("quad", {p});
  auto strip = patch_json(glb_bytes(w), [](nlohmann::json& j) { j["meshes"][0]["primitives"][0]["mode"] = 5; });
  auto model = read_glb(strip);
  ASSERT_TRUE(model.ok()) << model.error().what();
  // The second triangle is 2, 1, 3 and not 1, 2, 3: every other triangle of a strip is turned
  // round so that all face the same way.
  EXPECT_EQ(model->meshes[0].primitives[0].mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 3}));
  auto points = patch_json(glb_bytes(w), [](nlohmann::json& j) { j["meshes"][0]["primitives"][0]["mode"] = 0; });
  model = read_glb(points);
  ASSERT_TRUE(model.ok()) << model.error().what();
  // Points hold no triangles, so the primitive is dropped with a warning while the file still
  // loads.
  EXPECT_TRUE(model->meshes[0].primitives.empty());
  EXPECT_EQ(model->warnings.size(), 1u);
}

// One malformed input. The bytes are made by a function, so they are built only when the loop
// reaches the case.
struct Broken {
  const char* name;
  std::function<std::vector<std::uint8_t>()> make;
  const char* says;  // part of the error
};

// Edits the JSON of a finished file, so its counts and references can contradict the binary data.
// bar_mesh changes the mesh before it is written instead.
std::vector<std::uint8_t> bar_json(const std::function<void(nlohmann::json&)>& edit) {
  return patch_json(glb_bytes(two_bone_bar()), edit);
}

// A bar whose first primitive was changed by `edit`.
std::vector<std::uint8_t> bar_mesh(const std::function<void(render::MeshData&)>& edit) {
  GlbWriter w;
  GlbPrimitive p{.mesh = testing::skinned_box({1, 1, 1}, {0, 0, 0}, 0)};
  // Without skin data the file needs no joints, which leaves the edit as the only thing wrong with
  // it.
  p.mesh.skin.clear();
  edit(p.mesh);
  w.add_mesh("m", {p});
  return glb_bytes(w);
}

TEST(ReadGlb, RefusesMalformedFiles) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Broken cases[] = {
      {"index out of range", [] { return bar_mesh([](render::MeshData& m) { m.indices[4] = 999; }); }, "indice 999"},
      {"NaN position", [&] { return bar_mesh([&](render::MeshData& m) { m.vertices[3].position.y = nan; }); }, "non finito"},
      {"weights without joints", [] {
         // Leaves the weights in place without the joints they belong to.
         return bar_json([](nlohmann::json& j) { j["meshes"][0]["primitives"][0]["attributes"].erase("JOINTS_0"); });
       }, "vanno insieme"},
      {"missing accessor", [] { return bar_json([](nlohmann::json& j) { j["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = 99; }); },
       "accessor 99 inesistente"},
      {"missing index accessor", [] { return bar_json([](nlohmann::json& j) { j["meshes"][0]["primitives"][1]["indices"] = 1000; }); },
       "indices accessor out of bounds"},
      {"accessor past its view", [] { return bar_json([](nlohmann::json& j) { j["accessors"][0]["count"] = 1000; }); },
       "oltre la fine"},
      {"view past its buffer", [] { return bar_json([](nlohmann::json& j) { j["bufferViews"][0]["byteLength"] = 1 << 30; }); },
       ""},
      // Counts that would take gigabytes are refused before any memory is taken for them.
      {"accessor count far past its view", [] {
         return bar_json([](nlohmann::json& j) { j["accessors"][0]["count"] = 700'000'000; });
       }, "oltre la fine"},
      {"sparse accessor larger than the file", [] {
         // With its view removed, the accessor has no view length to check the count against, so
         // it must be refused by another bound. The sparse part reuses the old view and replaces a
         // single element.
         return bar_json([](nlohmann::json& j) {
           nlohmann::json& a = j["accessors"][0];
           const int view = a["bufferView"];
           a.erase("bufferView");
           a["count"] = 700'000'000;
           a["sparse"] = {{"count", 1},
                          {"indices", {{"bufferView", view}, {"componentType", 5125}}},
                          {"values", {{"bufferView", view}}}};
         });
       }, "più di quanti"},
      {"huge stride", [] { return bar_json([](nlohmann::json& j) { j["bufferViews"][0]["byteStride"] = 252; }); }, ""},
      {"joint outside the skin", [] {
         // The list shrinks to one joint, so only index 0 is valid in the vertices, while the
         // second box still uses index 1. The 1 in the array is a node index, not the joint named
         // in the error.
         return bar_json([](nlohmann::json& j) { j["skins"][0]["joints"] = nlohmann::json::array({1}); });
       }, "giunto 1"},
      {"node cycle", [] {
         return bar_json([](nlohmann::json& j) { j["nodes"][0]["children"] = nlohmann::json::array({2}); });
       }, ""},
      {"two parents", [] {
         return bar_json([](nlohmann::json& j) { j["nodes"][3]["children"] = nlohmann::json::array({0}); });
       }, "più di un genitore"},
      {"child out of range", [] { return bar_json([](nlohmann::json& j) { j["nodes"][1]["children"] = nlohmann::json::array({77}); }); },
       "figlio 77"},
      {"external buffer", [] { return bar_json([](nlohmann::json& j) { j["buffers"][0]["uri"] = "../../etc/passwd"; }); }, ""},
      {"animation output too short", [] {
         return bar_json([](nlohmann::json& j) {
           // The output accessor is looked up through the sampler, so the case does not depend on
           // the order in which accessors are written.
           const int out = j["animations"][0]["samplers"][0]["output"];
           j["accessors"][out]["count"] = 1;
         });
       }, "valori per"},
      {"skin matrices of the wrong type", [] {
         return bar_json([](nlohmann::json& j) { j["accessors"][int(j["skins"][0]["inverseBindMatrices"])]["type"] = "VEC4"; });
       }, "inatteso"},
      {"unsupported required extension", [] {
         // A file that requires an extension the reader lacks must fail, not load with parts of
         // its geometry absent.
         return bar_json([](nlohmann::json& j) { j["extensionsRequired"] = nlohmann::json::array({"KHR_draco_mesh_compression"}); });
       }, "KHR_draco"},
      {"truncated", [] {
         auto b = glb_bytes(two_bone_bar());
         b.resize(b.size() / 2);
         return b;
       }, ""},
      {"not a GLB", [] { return std::vector<std::uint8_t>(64, 'x'); }, "non è un file GLB"},
  };
  for (const Broken& c : cases) {
    auto model = read_glb(c.make());
    // Stops at the first file that is wrongly accepted, because the next line reads an error that
    // would not exist. A wrong message is only recorded, and the remaining cases still run.
    ASSERT_FALSE(model.ok()) << c.name;
    EXPECT_NE(model.error().what().find(c.says), std::string::npos) << c.name << ": " << model.error().what();
  }
}

// Sets each limit just below what a valid file needs, so only the limit can cause the refusal.
TEST(ReadGlb, LimitsBoundTheWorkOfOneFile) {
  const auto bytes = glb_bytes(two_bone_bar());
  GltfLimits few_vertices;
  // Each of the two boxes has 24 vertices and would pass alone; the refusal shows that the limit
  // applies to their sum.
  few_vertices.max_vertices = 30;  // the bar has 48
  auto model = read_glb(bytes, few_vertices);
  ASSERT_FALSE(model.ok());
  EXPECT_NE(model.error().what().find("più di 30 vertici"), std::string::npos) << model.error().what();
  GltfLimits small_file;
  // One byte less than the file's size.
  small_file.max_file_bytes = bytes.size() - 1;
  EXPECT_FALSE(read_glb(bytes, small_file).ok());
  GltfLimits few_nodes;
  // The bar has four nodes.
  few_nodes.max_nodes = 3;
  EXPECT_FALSE(read_glb(bytes, few_nodes).ok());
}

}  // namespace
}  // namespace quarn::engine::scene
