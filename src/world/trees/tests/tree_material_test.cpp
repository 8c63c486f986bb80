// The tree material's refreshed values and its uniform layout against the
// compiled shader.
#include "world/trees/tree_material.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "kit/shaders/game_shaders.hpp"
#include "shader_reflect.hpp"
#include "test_dir.hpp"
#include "quarn/core/file_io.hpp"

namespace quarn::plugins::trees {
namespace {

void expect_vec4(glm::vec4 got, glm::vec4 want, float eps = 1e-5f) {
  // Compares one component at a time, so a failure names the one that is off.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], eps) << "component " << i;
}

TEST(TreeMaterial, SunSeasonWindAndFadeBand) {
  // Day 194 at 14:00, since 16812000 / 86400 is 194.583. That is about 179.6 degrees after the
  // winter peak at day 15, hence a season value just short of -1.
  const double start = 16'812'000.0;
  expect_vec4(tree_sun(start), {-0.46527f, 0.36621f, 0.80586f, 0.4f});
  EXPECT_NEAR(winter_north(start), -0.99997f, 1e-5f);
  struct Day {
    double day;
    float season;
  };
  // Peak, trough and the two zero crossings lie 90 days apart, a quarter of the 360-day year.
  for (const Day& d : {Day{15, 1.0f}, Day{195, -1.0f}, Day{105, 0.0f}, Day{285, 0.0f}}) {
    EXPECT_NEAR(winter_north(d.day * 86'400.0), d.season, 1e-6f) << "day " << d.day;
  }
  // A negative time wraps into the year: day 359 at midnight.
  EXPECT_NEAR(winter_north(-86'400.0), std::cos((359.0 - 15.0) * 2.0 * M_PI / 360.0), 1e-6);
  EXPECT_NEAR(winter_north(-86'400.0), winter_north(359.0 * 86'400.0), 1e-6f);
  // Noon: hour angle 0.
  const glm::vec4 noon = tree_sun(43'200.0);
  EXPECT_NEAR(noon.x, 0.0f, 1e-6f);
  // With x at zero, y and z alone must make a unit vector; w is not part of the direction.
  EXPECT_NEAR(noon.y * noon.y + noon.z * noon.z, 1.0f, 1e-5f);

  expect_vec4(tree_lod(0), {110, 220, 0.5f, 0});
  expect_vec4(tree_lod(4), {500, 1000, 0.5f, 0});
  // Level 7 gives the values of level 4, so levels above the top one are held there and do not run
  // past the table.
  expect_vec4(tree_lod(7), {500, 1000, 0.5f, 0});
  // The direction is normalised, 2 becoming 1, while the fourth component passes through. A zero
  // or NaN wind gives no direction, so no NaN reaches the shader.
  expect_vec4(tree_wind({2, 0, 0}, 0.3f), {1, 0, 0, 0.3f});
  expect_vec4(tree_wind({0, 0, 0}, 0.3f), {0, 0, 0, 0.3f});
  expect_vec4(tree_wind({NAN, 0, 0}, 0.3f), {0, 0, 0, 0.3f});
  const TreeMaterial fresh;
  expect_vec4(fresh.wind, {1, 0, 0.35f, 0.16f});
  expect_vec4(fresh.lod, {280, 560, 0.5f, 0});
}

TEST(TreeMaterial, FallbackImagesCanBeBound) {
  const engine::Image atlas = fallback_atlas_image();
  EXPECT_EQ(atlas.pixel(0, 0), (std::array<std::uint8_t, 4>{120, 140, 90, 255}));
  const engine::Image none = impostor_image({}, 64, 21, 7);
  EXPECT_EQ(none.dimension, engine::ImageDimension::D2Array) << "binding 6 wants an array, even as a placeholder";
  // The placeholder must carry as many bytes as its own size and format call for, even though no
  // image data was passed in.
  EXPECT_EQ(none.data.size(), none.expected_size());
}

using quarn::testing::reflect_shader;

// What the record uploads matches what the shader declares at set 1.
TEST(TreeMaterial, BindingsMatchTheCompiledShader) {
  const auto j = reflect_shader("shaders/tree.wgsl", engine::render::ShaderStage::Fragment);
  std::map<std::uint32_t, std::size_t> ubos;
  std::map<std::uint32_t, std::string> images;
  std::set<std::uint32_t> samplers;
  for (const auto& u : j.value("ssbos", nlohmann::json::array())) {
    // Bindings of other sets are left out, because the same binding numbers can occur there for
    // things that are not the material's.
    if (u["set"] == 1) ubos[u["binding"]] = u["block_size"];
  }
  for (const auto& t : j.value("separate_images", nlohmann::json::array())) {
    if (t["set"] == 1) images[t["binding"]] = t["type"];
  }
  for (const auto& t : j.value("separate_samplers", nlohmann::json::array())) {
    if (t["set"] == 1) samplers.insert(t["binding"].get<std::uint32_t>());
  }
  // Indexing a map with a missing key gives 0, or an empty string for the images, so an absent
  // binding shows up as a failed comparison.
  EXPECT_EQ(ubos[1], 16u);
  EXPECT_EQ(ubos[2], 16u);
  EXPECT_EQ(ubos[3], 16u);
  EXPECT_EQ(ubos[100], sizeof(fog::FogUniform));
  EXPECT_EQ(images[4], "texture2D");
  EXPECT_EQ(images[6], "texture2DArray");
  EXPECT_EQ(samplers, (std::set<std::uint32_t>{5, 7}));
  // Binding 0, the wind, is looked up in the vertex stage; the fragment checks above do not cover
  // it.
  const auto v = reflect_shader("shaders/tree.wgsl", engine::render::ShaderStage::Vertex);
  bool wind = false;
  for (const auto& u : v.value("ssbos", nlohmann::json::array())) wind = wind || (u["set"] == 1 && u["binding"] == 0 && u["block_size"] == 16);
  EXPECT_TRUE(wind);

  TreeMaterial m;
  std::vector<engine::render::MaterialBinding> out;
  // Resolves whatever handle it is given to the same image id, so bindings() has what it needs to
  // finish without a renderer.
  auto id = [](const engine::Handle<engine::Image>&) { return std::optional(engine::render::ImageId{1}); };
  ASSERT_TRUE(m.bindings(out, id));
  std::map<std::uint32_t, std::size_t> sent;
  for (const auto& b : out) {
    // Textures and samplers are skipped here; the sizes compared are those of the uniform blocks.
    if (b.kind == engine::render::MaterialBinding::Kind::Uniform) sent[b.binding] = b.bytes.size();
  }
  // The sizes repeat those the shader was asked for above, so binding 100 ties the fog block to
  // 1040 bytes: changing FogUniform means changing the shader and this number together.
  EXPECT_EQ(sent, (std::map<std::uint32_t, std::size_t>{{0, 16}, {1, 16}, {2, 16}, {3, 16}, {100, 1040}}));
  // When an image cannot be resolved, bindings() returns false, so a caller must check the result
  // before using the list.
  EXPECT_FALSE(m.bindings(out, [](const engine::Handle<engine::Image>&) { return std::optional<engine::render::ImageId>{}; }))
      << "waits for its images";
}

}  // namespace
}  // namespace quarn::plugins::trees
