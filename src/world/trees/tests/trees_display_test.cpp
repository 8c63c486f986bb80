// Forests drawn on lavapipe over the synthetic planet, close to the ground:
// the trees change the frame (greener than the ground alone), both full models
// and cards are in use, and the validation layer stays silent.
// QUARN_TEST_SCREENSHOT_DIR keeps the frames (trees_close.png, trees_hidden.png).
#include <gtest/gtest.h>

#include <cstdlib>

#include "planet_app.hpp"
#include "test_dir.hpp"
#include "world/trees/felling.hpp"
#include "world/trees/trees_plugin.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/scene/glb_writer.hpp"

namespace quarn::plugins::trees {
namespace {

// A plain tree: a brown trunk (a thin quad) under a crown of crossed triangles.
std::vector<std::uint8_t> tree_glb() {
  engine::render::MeshData m;
  // Adds three vertices of its own for each triangle, so the indices written afterwards are simply
  // 0, 1, 2 and so on.
  auto tri = [&](glm::vec3 a, glm::vec3 b, glm::vec3 c) {
    for (glm::vec3 p : {a, b, c}) {
      engine::render::Vertex v;
      v.position = p;
      m.vertices.push_back(v);
    }
  };
  tri({-0.05f, 0, 0}, {0.05f, 0, 0}, {0, 0.5f, 0});
  // Runs for 0, 0.785, 1.57 and 2.355, then stops at 3.14. Four triangles 45° apart are enough for
  // a full crown, as each base reaches from -d to +d on both sides of the trunk.
  for (float a = 0.0f; a < 3.1f; a += 0.785f) {
    const glm::vec3 d(std::cos(a) * 0.3f, 0.0f, std::sin(a) * 0.3f);
    tri(glm::vec3(0, 0.3f, 0) - d, glm::vec3(0, 0.3f, 0) + d, {0, 1, 0});
  }
  for (std::uint32_t i = 0; i < m.vertices.size(); ++i) m.indices.push_back(i);
  m.aabb = engine::render::compute_aabb(m.vertices);
  engine::scene::GlbWriter w;
  const std::uint32_t mesh = w.add_mesh("tree", {engine::scene::GlbPrimitive{m}});
  w.add_scene("scene", {w.add_node({"tree", {}, mesh, {}, {}})});
  return *w.write();
}

class DisplayTrees : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(testing::synthetic_atlas().empty()) << "the synthetic planet was not written"; }
  // Runs a fresh app from start to a settled picture and returns its pixels. The two calls differ
  // only in the trees toggle and the screenshot name, so a change between the frames comes from
  // the trees. The counts and validation errors go out through the references; if the pixels
  // cannot be read, the result is empty.
  static engine::render::Pixels frame(bool trees_shown, std::size_t& trees, std::size_t& cards,
                                      std::uint64_t& validation) {
    testing::PlanetApp p(testing::synthetic_atlas(), "42.5,11.8,120");
    const auto bytes = tree_glb();
    // The load runs inside this call, so its log line falls in the stderr the test captures. The
    // atlas path does not end in .glb and is refused, which makes every vertex count as foliage.
    auto store = std::make_shared<const tree_models::TreeModelStore>(tree_models::load_tree_model_store(
        [&](std::string_view path) -> core::Result<std::vector<std::uint8_t>> {
          // One model missing: its slot stays, empty.
          if (path.ends_with(".glb") && !path.ends_with("SM_Env_Tree_Round_02.glb")) return bytes;
          return core::Error("not here");
        }));
    p.app.insert_resource(TreeModels{store});
    p.app.insert_resource(StumpModel{store->stump});
    p.app.add_plugins(TreesPlugin{});
    // For level 3 card_tables gives a card distance of 220 units and 1600 swaps a run.
    p.app.world().resource_mut<planet::PlanetConfig>().foliage = 3;
    if (!trees_shown) p.app.world().resource_mut<planet::LayerToggles>().trees = false;
    EXPECT_TRUE(p.settle(std::chrono::seconds(120), 4));
    for (int i = 0; i < 20; ++i) p.app.update();  // the swaps and the material settle
    const auto& meshes = p.app.world().resource<TreeModelMeshes>();
    EXPECT_EQ(meshes.models.size(), 21u);
    EXPECT_EQ(meshes.cards.size(), 21u);
    // Row 4 is the file refused above; row 5 being valid shows that the later indices did not
    // shift.
    EXPECT_FALSE(meshes.models[4].valid()) << "the missing model keeps its slot";
    EXPECT_TRUE(meshes.models[5].valid());
    trees = cards = 0;
    // Counts the tree entities, not distinct ids: a hidden coarser chunk and its finer children
    // may hold the same tree.
    for (const Tree& t : p.app.world().query<Tree>()) {
      ++trees;
      cards += t.impostor ? 1 : 0;
    }
    auto& ctx = p.app.world().resource_mut<engine::render::RenderContext>();
    validation = ctx.renderer->validation_errors();
    // Saving is optional and its result is ignored, so an unwritable directory does not fail the
    // test.
    if (const char* keep = std::getenv("QUARN_TEST_SCREENSHOT_DIR")) {
      static_cast<void>(ctx.renderer->save_png(std::filesystem::path(keep) /
                                               (trees_shown ? "trees_close.png" : "trees_hidden.png")));
    }
    auto px = ctx.renderer->read_pixels();
    EXPECT_TRUE(px.ok());
    return px.ok() ? *px : engine::render::Pixels{};
  }
};

TEST_F(DisplayTrees, ForestsChangeTheFrameWithModelsAndCards) {
  std::size_t trees = 0, cards = 0;
  std::uint64_t validation = 0;
  ::testing::internal::CaptureStderr();
  const auto shown = frame(true, trees, cards, validation);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[tree_models] caricati 21 modelli GLB; impostor 64² × 21 layer, ~447 KB"), std::string::npos) << log;
  EXPECT_NE(log.find("[alberi] 21 mesh-modello condivise + altrettanti cartoncini"), std::string::npos) << log;
  EXPECT_NE(log.find("[alberi] primo chunk con vegetazione: "), std::string::npos) << log;
  EXPECT_EQ(validation, 0u);
  EXPECT_GT(trees, 0u);
  EXPECT_GT(cards, 0u);
  // With at least one card and fewer cards than trees, some tree must be showing its full model.
  EXPECT_LT(cards, trees);
  std::size_t hidden_trees = 0, hidden_cards = 0;
  const auto hidden = frame(false, hidden_trees, hidden_cards, validation);
  // The loop below reads both buffers at the same index, so their sizes must agree before it
  // starts.
  ASSERT_EQ(shown.rgba.size(), hidden.rgba.size());
  std::size_t differ = 0;
  long greener = 0;
  for (std::size_t i = 0; i < shown.rgba.size(); i += 4) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d += std::abs(int(shown.rgba[i + c]) - int(hidden.rgba[i + c]));
    // Ignores small differences between the two runs: 4 in each of the three channels adds up to
    // 12 and is still skipped.
    if (d <= 12) continue;
    ++differ;
    // Adds green minus red over all changed pixels. Only the total has to be positive, so single
    // brown pixels do no harm.
    greener += int(shown.rgba[i + 1]) - int(shown.rgba[i]);
  }
  const std::size_t pixels = shown.rgba.size() / 4;
  // At least one pixel in fifty, 2 %, must differ: of 1,000,000 pixels, 20,000.
  EXPECT_GE(differ * 50, pixels) << differ << " of " << pixels << " pixels differ";
  EXPECT_GT(greener, 0) << "the pixels trees cover are green (g > r)";
}

}  // namespace
}  // namespace quarn::plugins::trees
