// Tree models: loading one GLB (unit height, foliage by the atlas colour,
// merged primitives), the limits and refusals, the impostor bake and the store.
#include "world/trees/tree_models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "world/trees/tree_meshes.hpp"
#include "quarn/engine/scene/glb_writer.hpp"

namespace quarn::plugins::tree_models {
namespace {

// Makes one vertex per position and does not share any, so a test knows each vertex's index from
// its place in the list. Positions past the end of uvs keep the vertex's default uv0.
engine::render::MeshData triangle_mesh(std::vector<glm::vec3> positions, std::vector<glm::vec2> uvs = {}) {
  engine::render::MeshData m;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    engine::render::Vertex v;
    v.position = positions[i];
    if (i < uvs.size()) v.uv0 = uvs[i];
    m.vertices.push_back(v);
  }
  // Only whole triples are indexed: four positions give 0, 1, 2 and leave the fourth vertex for
  // the caller to index.
  for (std::uint32_t i = 0; i + 2 < positions.size(); i += 3) m.indices.insert(m.indices.end(), {i, i + 1, i + 2});
  m.aabb = engine::render::compute_aabb(m.vertices);
  return m;
}

// Puts all primitives into one mesh under one node, so the loader has to merge them. A failed
// write is reported here and gives empty bytes instead of a dereferenced error.
std::vector<std::uint8_t> glb(std::vector<engine::scene::GlbPrimitive> prims) {
  engine::scene::GlbWriter w;
  const std::uint32_t mesh = w.add_mesh("tree", std::move(prims));
  const std::uint32_t node = w.add_node({"tree", {}, mesh, {}, {}});
  w.add_scene("scene", {node});
  auto bytes = w.write();
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : std::vector<std::uint8_t>{};
}

// Row 3 is a broadleaf and row 9 a slender model, as the lists in the store test show. The leaf
// factors 1 and 0.5 expected below depend on that, so reordering the table breaks them.
const TreeModelEntry kRound = kTreeModelTable[3];
const TreeModelEntry kThin = kTreeModelTable[9];

TEST(TreeModels, WindWeightsAndFoliageColours) {
  EXPECT_EQ(foliage_wind_weight(0.3f), 0.0f);
  EXPECT_EQ(foliage_wind_weight(0.0f), 0.0f);
  EXPECT_EQ(foliage_wind_weight(1.0f), 1.0f);
  // (0.65 - 0.3) / 0.7 = 0.5, and squared that is 0.25.
  EXPECT_NEAR(foliage_wind_weight(0.65f), 0.25f, 1e-6f);
  struct Case {
    std::array<std::uint8_t, 3> rgb;
    bool foliage;
  };
  // Each refused colour fails one rule: grey needs green above 131.84, (10, 30, 10) is under the
  // floor of 31, (100, 103, 50) only equals 1.03 times its red, and (20, 60, 70) needs 63. With
  // blue at 66 the bound is 59.4, so 60 passes.
  for (const Case& c : {Case{{40, 120, 30}, true}, Case{{128, 128, 128}, false}, Case{{10, 30, 10}, false},
                        Case{{100, 103, 50}, false}, Case{{20, 60, 70}, false}, Case{{20, 60, 66}, true}}) {
    EXPECT_EQ(is_foliage(c.rgb), c.foliage) << int(c.rgb[0]) << "," << int(c.rgb[1]) << "," << int(c.rgb[2]);
  }
}

TEST(TreeModels, LoadScalesToUnitHeightMergesPrimitivesAndClassesFoliage) {
  // A 0.0005-tall model: scaled by 1 / max(height, 0.001) = 1000.
  engine::scene::GlbPrimitive a{triangle_mesh({{0, 0, 0}, {0.001f, 0, 0}, {0, 0.0005f, 0}}, {{0.1f, 0.1f}, {0.1f, 0.1f}, {0.9f, 0.9f}})};
  a.indexed = false;
  engine::scene::GlbPrimitive b{triangle_mesh({{0, 0, 0}, {0.001f, 0, 0}, {0, 0.0005f, 0}, {0, 0.0005f, 0}},
                                              {{0.9f, 0.9f}, {0.9f, 0.9f}, {0.9f, 0.9f}, {0.9f, 0.9f}})};
  // Replaces the single triangle with two that share an edge. Three vertices come before this
  // primitive, so the merged indices are these plus 3: 3, 4, 5, 6, 5, 4.
  b.mesh.indices = {0, 1, 2, 3, 2, 1};
  // The atlas: grey on its left half (bark), green on its right half (foliage).
  RgbImage atlas{2, 1, {128, 128, 128, 40, 120, 30}};
  auto m = load_tree_model(glb({a, b}), kThin, &atlas);
  ASSERT_TRUE(m.ok()) << m.error().what();
  ASSERT_EQ(m->positions.size(), 7u);
  EXPECT_NEAR(m->max.y, 0.5f, 1e-5f);
  EXPECT_NEAR(m->max.x, 1.0f, 1e-5f);
  EXPECT_EQ(m->indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 5, 4}));
  // uv 0.1 on a two-texel atlas gives column 0, the grey texel; uv 0.9 gives 1.8, so column 1, the
  // green one.
  EXPECT_EQ(m->leaf[0], 0.0f) << "grey: bark";
  EXPECT_EQ(m->leaf[2], 0.5f) << "green on a slender model";
  EXPECT_EQ(m->wind_weights[0], 0.0f);
  EXPECT_TRUE(m->slender);

  auto no_atlas = load_tree_model(glb({a}), kRound, nullptr);
  ASSERT_TRUE(no_atlas.ok());
  EXPECT_EQ(no_atlas->leaf[0], 1.0f) << "without an atlas every vertex is foliage";
}

TEST(TreeModels, RefusesWhatCannotBeBaked) {
  // Flat and 1e36 wide: finite in the file, infinite once scaled by 1000.
  engine::scene::GlbPrimitive flat{triangle_mesh({{-1e36f, 0, 0}, {1e36f, 0, 0}, {0, 0, 1}})};
  // 1e36 times 1000 is 1e39, beyond the largest float of about 3.4e38, so the scaled bounds become
  // infinite.
  auto wide = load_tree_model(glb({flat}), kRound, nullptr);
  EXPECT_FALSE(wide.ok());
  // One byte over the limit; the size is compared before the reader sees the bytes.
  std::vector<std::uint8_t> huge(kMaxTreeFileBytes + 1, 0);
  EXPECT_FALSE(load_tree_model(huge, kRound, nullptr).ok());
  std::vector<glm::vec3> many(kMaxTreeVertices + 3, glm::vec3(0, 1, 0));
  // Moves one vertex down so that the model has a height of 1 and is not flat; the vertex count is
  // what exceeds the reader's limit.
  many[0] = glm::vec3(0.0f);
  EXPECT_FALSE(load_tree_model(glb({engine::scene::GlbPrimitive{triangle_mesh(many)}}), kRound, nullptr).ok());
  EXPECT_FALSE(load_tree_model(std::vector<std::uint8_t>{1, 2, 3}, kRound, nullptr).ok());
}

TEST(TreeModels, HalvingAveragesCoverageAndWeightsColourByIt) {
  // Five floats a pixel: red, green, blue, coverage, depth. Halving 5 × 3 gives 2 × 1, so the last
  // column and the last row are not sampled.
  ImpostorBuffer b{5, 3, std::vector<float>(5 * 3 * 5, 0.0f)};
  auto px = [&](std::uint32_t x, std::uint32_t y) { return &b.pixels[(y * 5 + x) * 5]; };
  px(0, 0)[0] = 1.0f, px(0, 0)[3] = 1.0f;  // red, opaque
  px(1, 0)[2] = 1.0f, px(1, 0)[3] = 0.5f;  // blue, half
  const ImpostorBuffer h = halve_impostor_buffer(b);
  ASSERT_EQ(h.width, 2u);
  ASSERT_EQ(h.height, 1u);
  // Two of the four source pixels are covered: (1 + 0.5) / 4 = 0.375. Colour is divided by the
  // covered sum of 1.5 instead, so the empty pixels do not darken it.
  EXPECT_NEAR(h.pixels[3], 1.5f / 4.0f, 1e-6f);
  EXPECT_NEAR(h.pixels[0], 1.0f / 1.5f, 1e-6f);
  EXPECT_NEAR(h.pixels[2], 0.5f / 1.5f, 1e-6f);
  EXPECT_EQ(h.pixels[5 + 0], 0.0f) << "no coverage: colour 0";
  // A 1 × 1 buffer stays 1 × 1, because each side is held at 1 or more.
  EXPECT_EQ(halve_impostor_buffer(ImpostorBuffer{1, 1, std::vector<float>(5, 0.0f)}).width, 1u);
}

TEST(TreeModels, StoreKeepsEveryRowAndBakesTheArray) {
  engine::scene::GlbPrimitive tri{triangle_mesh({{-0.5f, 0, 0}, {0.5f, 0, 0}, {0, 1, 0}})};
  const auto bytes = glb({tri});
  std::map<std::string, int> reads;
  const std::string missing = tree_model_path(kTreeModelTable[4]);
  ::testing::internal::CaptureStderr();
  // Serves the same triangle for every model except row 4 and refuses the atlas, so both kinds of
  // failure go through one load.
  auto store = load_tree_model_store([&](std::string_view path) -> core::Result<std::vector<std::uint8_t>> {
    ++reads[std::string(path)];
    if (path == missing || path == kTreeAtlasPath) return core::Error("not found");
    return bytes;
  });
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[tree_models] ERRORE nel caricare SM_Env_Tree_Round_02\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[tree_models] caricati 21 modelli GLB; impostor 64² × 21 layer, ~447 KB\n"), std::string::npos)
      << "the count is the table's, whatever failed\n" << log;
  EXPECT_EQ(store.models.size(), 21u);
  EXPECT_TRUE(store.models[4].positions.empty()) << "the missing file keeps its slot";
  // One layer is 64² + 32² + ... + 1 = 5461 texels of 4 bytes, 21,844 bytes; 21 layers make
  // 458,724, which the log shows as 447 KB.
  EXPECT_EQ(store.impostor_pixels.size(), 458'724u);
  EXPECT_EQ(store.impostor_layers, 21u);
  EXPECT_EQ(store.broadleaf, (std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(store.large, (std::vector<std::uint16_t>{7, 8}));
  EXPECT_EQ(store.slender, (std::vector<std::uint16_t>{9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(store.dead, (std::vector<std::uint16_t>{15, 16, 17, 18}));
  EXPECT_EQ(store.dead_large, (std::vector<std::uint16_t>{19}));
  EXPECT_EQ(store.stump, 20);
  // Layer 0 mip 0, centre column near the base: covered, flat colour without an atlas.
  const std::uint8_t* centre = &store.impostor_pixels[(60 * 64 + 32) * 4];
  EXPECT_EQ(centre[0], 120);
  EXPECT_EQ(centre[1], 140);
  EXPECT_EQ(centre[2], 90);
  EXPECT_EQ(centre[3], 255);
  // Layer 4 (missing model) is fully transparent.
  const std::size_t layer4 = 4 * kImpostorLayerBytes;
  // Covers every mip of the layer. The empty model has no triangles, yet its layer takes the full
  // size, so layer 5 still starts where its index says.
  for (std::size_t i = 0; i < kImpostorLayerBytes; ++i) ASSERT_EQ(store.impostor_pixels[layer4 + i], 0) << i;
  // Its meshes: the failed model has no full mesh; the card of a loaded one carries its layer.
  const auto card = trees::tree_card_mesh(store.models[3], 3);
  EXPECT_EQ(card.vertices.size(), 8u);
  EXPECT_EQ(card.indices.size(), 12u);
  // Vertex 2 is the top right corner of the first quad: layer 3 in x, top flag 1 in y.
  EXPECT_EQ(card.vertices[2].uv1, glm::vec2(3.0f, 1.0f));
  EXPECT_EQ(trees::tree_mesh_bytes(store.models[0]), 56u * 3 + 4u * 3);
}

}  // namespace
}  // namespace quarn::plugins::tree_models
