// The uniform layouts of the sky's shaders checked against the compiled
// SPIR-V with spirv-cross --reflect: the fog uniform of the fogged standard
// material, the god rays' and the grading's full-screen passes.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "gameplay/fog/fog_extension.hpp"
#include "kit/shaders/game_shaders.hpp"
#include "shader_reflect.hpp"
#include "test_dir.hpp"
#include "world/grading/grading_plugin.hpp"
#include "world/sky/atmosphere_fx.hpp"
#include "quarn/core/file_io.hpp"

namespace quarn::plugins::sky {
namespace {

using quarn::testing::reflect_shader;

// (set, binding) -> block size of each uniform block.
std::map<std::pair<int, int>, std::size_t> ubos(const nlohmann::json& j) {
  std::map<std::pair<int, int>, std::size_t> out;
  for (const auto& u : j.value("ssbos", nlohmann::json::array())) out[{u["set"], u["binding"]}] = u["block_size"];
  return out;
}

// Maps binding to texture type. The set is dropped, so images sharing a binding number in two sets
// would overwrite each other; a shader without separate images gives an empty map.
std::map<int, std::string> images(const nlohmann::json& j) {
  std::map<int, std::string> out;
  for (const auto& t : j.value("separate_images", nlohmann::json::array())) out[t["binding"]] = t["type"];
  return out;
}

TEST(SkyLayouts, FoggedStandardMaterialCarriesTheFogUniformAt100) {
  if (std::string(QUARN_SPIRV_CROSS).empty()) GTEST_SKIP() << "spirv-cross not installed";
  const auto j = reflect_shader("shaders/fog_ext.wgsl");
  // Looks up a single entry, so other blocks in the shader don't matter here; at() throws when the
  // entry is absent, which fails the test.
  EXPECT_EQ(ubos(j).at({1, 100}), sizeof(fog::FogUniform));
  // Stays false if no type named Fog has a member named discs. Without it, a rename in the shader
  // would let the loops pass having compared nothing.
  bool stride_checked = false;
  for (const auto& [id, t] : j["types"].items()) {
    if (t["name"] != "Fog") continue;
    for (const auto& m : t["members"]) {
      if (m["name"] == "discs") {
        // The total size alone can agree while members sit at different places, so the array's
        // element stride and its start are compared with the C++ struct as well.
        EXPECT_EQ(m["array_stride"].get<std::size_t>(), sizeof(fog::FogDisc));
        EXPECT_EQ(m["offset"].get<std::size_t>(), offsetof(fog::FogUniform, discs));
        stride_checked = true;
      }
    }
  }
  EXPECT_TRUE(stride_checked);
}

TEST(SkyLayouts, PostPassesMatchTheirUniforms) {
  if (std::string(QUARN_SPIRV_CROSS).empty()) GTEST_SKIP() << "spirv-cross not installed";
  const auto fx = reflect_shader("shaders/atmosphere_fx.wgsl");
  // Compares the whole map, unlike the fog test's single lookup: an extra block, a moved binding
  // or a changed size each fails.
  EXPECT_EQ(ubos(fx), (std::map<std::pair<int, int>, std::size_t>{{{0, 2}, sizeof(AtmosphereFx)}}));
  const auto lut = reflect_shader("shaders/lut_grade.wgsl");
  EXPECT_EQ(ubos(lut), (std::map<std::pair<int, int>, std::size_t>{{{0, 6}, sizeof(grading::LutGrading)}}));
  // Also an exact match, so adding, removing or rebinding a texture in the shader means updating
  // this list.
  EXPECT_EQ(images(lut), (std::map<int, std::string>{{0, "texture2D"}, {2, "texture3D"}, {3, "texture3D"},
                                                     {4, "texture3D"}}));
}

}  // namespace
}  // namespace quarn::plugins::sky
