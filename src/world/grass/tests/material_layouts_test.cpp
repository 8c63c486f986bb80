// The uniform layouts of the game's materials, checked against the compiled
// shaders with spirv-cross --reflect: binding numbers, block sizes, member
// offsets and array strides, and what each extension record uploads.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "kit/shaders/game_shaders.hpp"
#include "shader_reflect.hpp"
#include "test_dir.hpp"
#include "world/farm/plot_preview.hpp"
#include "world/grass/grass_extension.hpp"
#include "world/ocean/ocean_plugin.hpp"
#include "world/rivers/rivers_plugin.hpp"
#include "world/scatter/crop_material.hpp"
#include "world/sky/sky_materials.hpp"
#include "quarn/core/file_io.hpp"

namespace quarn::plugins {
namespace {

using engine::render::MaterialBinding;

using quarn::testing::reflect_shader;

// Binding -> size of each uniform block of set 1 from 100 up, and the other kinds.
struct Reflected {
  // Filled from the reflection's storage buffers, which is where the shaders keep their
  // parameters.
  std::map<std::uint32_t, std::size_t> ubos;
  std::set<std::uint32_t> textures, samplers;
  nlohmann::json types;
};

// Keeps set 1 from binding 100 up, the range the extensions use, and passes over lower bindings. A
// stage without a kind of resource lacks that key in the JSON; value() then yields an empty array
// and the loop does nothing.
Reflected extension_bindings(const nlohmann::json& j) {
  Reflected r;
  // A copy, so pointers that type_named returns into r.types stay valid for as long as r lives.
  r.types = j["types"];
  for (const auto& u : j.value("ssbos", nlohmann::json::array())) {
    if (u["set"] == 1 && u["binding"] >= 100) r.ubos[u["binding"]] = u["block_size"];
  }
  for (const auto& t : j.value("separate_images", nlohmann::json::array())) {
    if (t["set"] == 1 && t["binding"] >= 100) r.textures.insert(t["binding"].get<std::uint32_t>());
  }
  for (const auto& t : j.value("separate_samplers", nlohmann::json::array())) {
    if (t["set"] == 1 && t["binding"] >= 100) r.samplers.insert(t["binding"].get<std::uint32_t>());
  }
  return r;
}

// Several reflected types may share a name, so the match must also have members with offsets,
// which marks it as laid out in a buffer. The result points into types and must not outlive it;
// nullptr means no match.
const nlohmann::json* type_named(const nlohmann::json& types, std::string_view name) {
  for (const auto& [id, t] : types.items()) {
    if (t["name"] == name && t["members"].size() > 0 && t["members"][0].contains("offset")) return &t;
  }
  return nullptr;
}

// Checks from the shader's side: each plain member needs a field of the same name at the same
// offset. A record field that the shader does not declare goes unnoticed here. A failed ASSERT
// leaves this function but not the calling test.
template <typename T>
void expect_members(const nlohmann::json& types, std::string_view name) {
  const nlohmann::json* t = type_named(types, name);
  ASSERT_NE(t, nullptr) << name;
  const auto& fields = engine::fields_of<T>();
  for (const auto& m : (*t)["members"]) {
    const std::string member = m["name"];
    // Array members are compared through array_stride instead.
    if (m.contains("array") || member.starts_with('_')) continue;  // arrays, padding
    auto it = std::find_if(fields.begin(), fields.end(), [&](const engine::FieldInfo& f) { return f.name == member; });
    ASSERT_NE(it, fields.end()) << name << "." << member << " has no field in the record";
    EXPECT_EQ(m["offset"].get<std::size_t>(), it->offset) << name << "." << member;
  }
}

// Returns 0 when the block or the member is missing. No sizeof is 0, so a comparison with a
// record's size then fails instead of passing by accident.
std::size_t array_stride(const nlohmann::json& types, std::string_view block, std::string_view member) {
  const nlohmann::json* t = type_named(types, block);
  if (!t) return 0;
  for (const auto& m : (*t)["members"]) {
    if (m["name"] == member) return m["array_stride"];
  }
  return 0;
}

// What the record uploads: binding -> bytes (uniforms), and its image bindings.
std::map<std::uint32_t, std::size_t> uniform_sizes(const std::vector<MaterialBinding>& b) {
  // Textures and samplers are left out, so the result compares directly with the reflected block
  // sizes.
  std::map<std::uint32_t, std::size_t> out;
  for (const auto& x : b) {
    if (x.kind == MaterialBinding::Kind::Uniform) out[x.binding] = x.bytes.size();
  }
  return out;
}

// Resolves any handle to image 0, a default one included, so that default-made records can list
// their bindings without a GPU.
const material::ImageIds kAnyImage = [](const engine::Handle<engine::Image>&) {
  return std::optional(engine::render::ImageId{0});
};

// Parameters live in storage buffers: lavapipe compiles a shader that branches
// on a uniform buffer's values again at every bind, and keeps every copy.
TEST(MaterialLayouts, NoGameShaderReadsAUniformBuffer) {
  if (std::string(QUARN_SPIRV_CROSS).empty()) GTEST_SKIP() << "spirv-cross not installed";
  for (const auto& s : game_shaders()) {
    const nlohmann::json j = reflect_shader(s.key, s.stage);
    // Needed before the next check: contains() is false for a value that is not an object, so a
    // failed reflection would look like a pass.
    ASSERT_TRUE(j.is_object()) << s.key;
    EXPECT_FALSE(j.contains("ubos")) << s.key << " reads a uniform buffer";
  }
}

TEST(MaterialLayouts, TerrainMaterialMatchesItsShader) {
  if (std::string(QUARN_SPIRV_CROSS).empty()) GTEST_SKIP() << "spirv-cross not installed";
  const Reflected r = extension_bindings(reflect_shader("shaders/terrain_grass.wgsl", engine::render::ShaderStage::Fragment));
  // For the plots, a 16-byte head and 64 slots of 96 bytes make 16 + 6144 = 6160.
  EXPECT_EQ(r.ubos, (std::map<std::uint32_t, std::size_t>{{100, 1040}, {101, 6160}, {102, 16}, {103, 16}}));
  EXPECT_EQ(r.textures, (std::set<std::uint32_t>{104}));
  EXPECT_EQ(r.samplers, (std::set<std::uint32_t>{105}));
  expect_members<fog::FogUniform>(r.types, "Fog");
  expect_members<fog::FogDisc>(r.types, "FogDisc");
  expect_members<farm::FieldRect>(r.types, "FieldRect");
  EXPECT_EQ(array_stride(r.types, "Fog", "discs"), sizeof(fog::FogDisc));
  EXPECT_EQ(array_stride(r.types, "Fields", "rects"), sizeof(farm::FieldRect));
  const nlohmann::json* fields = type_named(r.types, "Fields");
  ASSERT_NE(fields, nullptr);
  // The last slot starts at 16 + 63 * 96 = 6064 and ends at 6160, the block size expected above.
  // If rects were missing this loop would check nothing, but array_stride has already reported 0
  // for it.
  for (const auto& m : (*fields)["members"]) {
    if (m["name"] == "rects") {
      EXPECT_EQ(m["offset"].get<std::size_t>() + 63 * m["array_stride"].get<std::size_t>(), 6064u)
          << "the last plot's slot";
    }
  }

  std::vector<MaterialBinding> b;
  ASSERT_TRUE(grass::GrassExtension{}.bindings(b, kAnyImage));
  // The maps must agree both ways: a block that is read but not uploaded fails, and so does one
  // uploaded but not read.
  EXPECT_EQ(uniform_sizes(b), r.ubos);
  // The positions matter below, as b[4] and b[5] are taken by index after the four uniforms.
  ASSERT_EQ(b.size(), 6u);
  EXPECT_EQ(b[4].kind, MaterialBinding::Kind::Texture);
  EXPECT_EQ(b[4].binding, 104u);
  EXPECT_EQ(b[5].kind, MaterialBinding::Kind::Sampler);
  EXPECT_EQ(b[5].binding, 105u);
  // A resolver that finds no image must make bindings return false.
  EXPECT_FALSE(grass::GrassExtension{}.bindings(b, [](const auto&) {
    return std::optional<engine::render::ImageId>();
  })) << "no material before the noise volume is on the GPU";

  const Reflected vert = extension_bindings(reflect_shader("shaders/terrain_grass.wgsl", engine::render::ShaderStage::Vertex));
  EXPECT_TRUE(vert.ubos.empty()) << "the vertex stage reads no extension binding";
}

TEST(MaterialLayouts, WaterAndRiverMaterialsMatchTheirShaders) {
  if (std::string(QUARN_SPIRV_CROSS).empty()) GTEST_SKIP() << "spirv-cross not installed";
  const Reflected water = extension_bindings(reflect_shader("shaders/water.wgsl", engine::render::ShaderStage::Fragment));
  // Each block is a single vec4 of 16 bytes, and no image is read, so this material has none to
  // wait for.
  EXPECT_EQ(water.ubos, (std::map<std::uint32_t, std::size_t>{{100, 16}, {101, 16}}));
  EXPECT_TRUE(water.textures.empty() && water.samplers.empty());
  std::vector<MaterialBinding> b;
  ASSERT_TRUE(ocean::WaterExtension{}.bindings(b, kAnyImage));
  EXPECT_EQ(uniform_sizes(b), water.ubos);

  const Reflected river = extension_bindings(reflect_shader("shaders/river.wgsl", engine::render::ShaderStage::Fragment));
  EXPECT_EQ(river.ubos, (std::map<std::uint32_t, std::size_t>{{100, 1040}, {101, 16}, {102, 16}}));
  expect_members<fog::FogUniform>(river.types, "Fog");
  // The vector still holds the water's bindings. Sizes are keyed by binding number and the last
  // entry wins.
  ASSERT_TRUE(rivers::RiverExtension{}.bindings(b, kAnyImage));
  EXPECT_EQ(uniform_sizes(b), river.ubos);
}

TEST(MaterialLayouts, PlotPreviewCarriesOnePlotAt100) {
  if (std::string(QUARN_SPIRV_CROSS).empty()) GTEST_SKIP() << "spirv-cross not installed";
  const Reflected r = extension_bindings(reflect_shader("shaders/plot_preview.wgsl", engine::render::ShaderStage::Fragment));
  // One slot of the terrain's plot array, alone in its block: 96 bytes, the same FieldRect record.
  EXPECT_EQ(r.ubos, (std::map<std::uint32_t, std::size_t>{{100, 96}}));
  expect_members<farm::FieldRect>(r.types, "FieldRect");
  std::vector<MaterialBinding> b;
  ASSERT_TRUE(farm::PlotPreviewExt{}.bindings(b, kAnyImage));
  EXPECT_EQ(uniform_sizes(b), r.ubos);
}

// Set 1 of a custom material's two stages: uniform block sizes, textures by
// type, samplers.
struct CustomLayout {
  std::map<std::uint32_t, std::size_t> ubos;
  // Keeps the reflected type name, so a texture of the wrong dimension fails as well as a missing
  // one.
  std::map<std::uint32_t, std::string> textures;
  std::set<std::uint32_t> samplers;
};

// Merges both stages into one layout, because a record uploads a single set for the two. If both
// read the same binding, the fragment stage's entry replaces the vertex stage's, as it comes
// second.
CustomLayout custom_layout(std::string_view key) {
  CustomLayout out;
  for (auto stage : {engine::render::ShaderStage::Vertex, engine::render::ShaderStage::Fragment}) {
    const nlohmann::json j = reflect_shader(key, stage);
    for (const auto& u : j.value("ssbos", nlohmann::json::array())) {
      if (u["set"] == 1) out.ubos[u["binding"]] = u["block_size"];
    }
    for (const auto& t : j.value("separate_images", nlohmann::json::array())) {
      if (t["set"] == 1) out.textures[t["binding"]] = t["type"];
    }
    for (const auto& t : j.value("separate_samplers", nlohmann::json::array())) {
      if (t["set"] == 1) out.samplers.insert(t["binding"].get<std::uint32_t>());
    }
  }
  return out;
}

// What the shaders read is what each record uploads (a block a shader leaves
// out is still uploaded: the layout is the record's).
template <typename M>
void expect_uploads(std::string_view key, std::map<std::uint32_t, std::size_t> want) {
  const CustomLayout layout = custom_layout(key);
  // Only bindings the shader reads are visited, so a block it leaves out passes here. operator[]
  // adds a 0 for a binding that want lacks, which fails against the real size; want is taken by
  // value because of that insertion.
  for (const auto& [binding, size] : layout.ubos) EXPECT_EQ(want[binding], size) << key << " binding " << binding;
  std::vector<MaterialBinding> b;
  ASSERT_TRUE(M{}.bindings(b, kAnyImage)) << key;
  // The record, unlike the shader, must match the whole table, with no block missing or extra.
  EXPECT_EQ(uniform_sizes(b), want) << key;
}

TEST(MaterialLayouts, SkyAndCropMaterialsMatchTheirShaders) {
  if (std::string(QUARN_SPIRV_CROSS).empty()) GTEST_SKIP() << "spirv-cross not installed";
  // The 64-byte block at 4 is four vec4 values of 16 bytes; the others hold 16 bytes each.
  expect_uploads<sky::SkyMaterial>("shaders/sky.wgsl",
                                   {{0, 16}, {1, 16}, {2, 16}, {3, 16}, {4, 64}, {5, 16}, {6, 16}});
  expect_uploads<sky::CloudMaterial>("shaders/clouds.wgsl", {{0, 16}, {1, 64}, {2, 16}, {3, 16}});
  expect_uploads<sky::LimbMaterial>("shaders/atmo_limb.wgsl", {{0, 16}});
  expect_uploads<sky::RainMaterial>("shaders/rain.wgsl", {{0, 16}, {1, 16}});
  expect_uploads<scatter::CropMaterial>("shaders/crop.wgsl", {{0, 16}, {1, 16}, {2, 16}, {3, 16}, {4, 16}});
  const CustomLayout crop = custom_layout("shaders/crop.wgsl");
  EXPECT_EQ(crop.textures, (std::map<std::uint32_t, std::string>{{5, "texture2D"}}));
  EXPECT_EQ(crop.samplers, (std::set<std::uint32_t>{6}));
  // at() throws if the shader does not read binding 4, a case that expect_uploads would let
  // through.
  EXPECT_EQ(custom_layout("shaders/sky.wgsl").ubos.at(4), 64u) << "the four weather cells";
}

// Looks at records alone and compiles no shader, so it runs even where the layout tests are
// skipped.
TEST(MaterialLayouts, DefaultsAtCreation) {
  const fog::FogUniform fog;
  EXPECT_EQ(fog.count, 0u);
  EXPECT_EQ(fog.enabled, 0u);
  // A cosine never exceeds 1, so no direction can reach this bound.
  EXPECT_EQ(fog.discs[31].cos_outer, 2.0f) << "a disc that covers nothing";
  EXPECT_EQ(fog.discs[0].center, (std::array<float, 3>{1, 0, 0}));
  const farm::FieldsUniform fields;
  EXPECT_EQ(fields.rects[5].half_x, -1.0f);
  EXPECT_EQ(fields.rects[5].bitangent, (std::array<float, 3>{0, 0, 1}));
  const grass::GrassExtension g;
  // With x at 1 the ground detail is on until a frame publishes another quality.
  EXPECT_EQ(g.quality, glm::vec4(1, 0, 0, 0));
  EXPECT_EQ(g.sun_dir, glm::vec4(0, 1, 0, 0));
  EXPECT_EQ(grass::terrain_base_material().perceptual_roughness, 1.0f);
  const ocean::WaterMaterial w = ocean::water_material();
  EXPECT_EQ(w.base.alpha_mode, engine::render::AlphaMode::Blend);
  EXPECT_EQ(w.base.perceptual_roughness, 0.15f);
  EXPECT_EQ(w.extension.sun_dir.w, 0.0f);
  EXPECT_EQ(rivers::river_material().base.perceptual_roughness, 0.2f);
  // Rivers stay opaque, while the ocean material above is blended.
  EXPECT_EQ(rivers::river_material().base.alpha_mode, engine::render::AlphaMode::Opaque);
}

}  // namespace
}  // namespace quarn::plugins
