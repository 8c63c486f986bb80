/*
 * Checks that the C++ structs uploaded to the GPU have the same byte layout as the blocks in the
 * compiled built-in shaders. The expected sizes and offsets come from sizeof and offsetof, the
 * actual ones from spirv-cross, which reflects each shader's SPIR-V to JSON. Each shader is
 * written to a temporary directory, reflected, and its storage blocks matched to the expected ones
 * by type name. A tally of matched blocks keeps the test from passing when a block was never
 * compared.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "gpu_layouts.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/engine/render/shader_library.hpp"
#include "test_dir.hpp"

namespace quarn::engine::render {
namespace {

// The name must be spelled as in the shader, since it is compared with the reflected member name.
struct Member {
  const char* name;
  std::size_t offset;
};
struct Block {
  const char* name;
  std::size_t size;
  std::vector<Member> members;
};

// Collects the tool's whole standard output and parses it. A pipe that cannot be opened gives a
// null value and unparsable output a discarded one, so neither passes the caller's is_object()
// check.
nlohmann::json reflect(const std::filesystem::path& spv) {
  std::string cmd = std::string(QUARN_SPIRV_CROSS) + " '" + spv.string() + "' --reflect";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof(buf), pipe)) out.append(buf, n);
  ::pclose(pipe);
  // The last argument turns parse exceptions off, so bad output fails an assertion that names the
  // shader.
  return nlohmann::json::parse(out, nullptr, false);
}

TEST(GpuLayouts, CppMirrorsMatchTheCompiledShaders) {
  if (std::string(QUARN_SPIRV_CROSS).empty()) GTEST_SKIP() << "spirv-cross not installed";
  using namespace gpu;
  const std::vector<Block> expected = {
      {"View", sizeof(ViewUniform),
       {{"view", offsetof(ViewUniform, view)},
        {"proj", offsetof(ViewUniform, proj)},
        {"view_proj", offsetof(ViewUniform, view_proj)},
        {"inv_view_proj", offsetof(ViewUniform, inv_view_proj)},
        {"inv_proj", offsetof(ViewUniform, inv_proj)},
        {"prev_view_proj", offsetof(ViewUniform, prev_view_proj)},
        {"camera_position", offsetof(ViewUniform, camera_position)},
        {"viewport", offsetof(ViewUniform, viewport)},
        {"fog_color", offsetof(ViewUniform, fog_color)},
        {"fog_params", offsetof(ViewUniform, fog_params)},
        {"world_origin", offsetof(ViewUniform, world_origin)}}},
      {"Lights", sizeof(LightsUniform),
       {{"ambient", offsetof(LightsUniform, ambient)},
        {"counts", offsetof(LightsUniform, counts)},
        {"shadow_params", offsetof(LightsUniform, shadow_params)},
        {"cascade_far", offsetof(LightsUniform, cascade_far)},
        {"cascade_texel", offsetof(LightsUniform, cascade_texel)},
        {"cascade_view_proj", offsetof(LightsUniform, cascade_view_proj)},
        {"directional", offsetof(LightsUniform, directional)},
        {"points", offsetof(LightsUniform, points)},
        {"point_shadow_params", offsetof(LightsUniform, point_shadow_params)},
        {"point_view_proj", offsetof(LightsUniform, point_view_proj)}}},
      {"StandardMaterial", sizeof(StandardMaterialUniform),
       {{"base_color", offsetof(StandardMaterialUniform, base_color)},
        {"emissive", offsetof(StandardMaterialUniform, emissive)},
        {"params", offsetof(StandardMaterialUniform, params)},
        {"flags", offsetof(StandardMaterialUniform, flags)}}},
  };

  core::TestDir dir;
  std::map<std::string, int> seen;
  // The assertions in this loop leave the test at the first failure, while the expectations go on
  // to the next member or shader.
  for (const EmbeddedShader& s : builtin_shaders()) {
    // The suffix keeps a vertex and a fragment shader with the same key in separate files.
    auto path = dir.path() / (std::string(s.key).substr(8) + (s.stage == ShaderStage::Vertex ? ".vert" : ".frag"));
    auto bytes = std::as_bytes(s.words);
    ASSERT_TRUE(core::write_file_atomic(
                    path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
                    .ok());
    nlohmann::json j = reflect(path);
    ASSERT_TRUE(j.is_object()) << s.key;
    // Parameters live in storage buffers: lavapipe compiles a shader that branches
    // on a uniform buffer's values again at every bind, and keeps every copy.
    EXPECT_FALSE(j.contains("ubos")) << s.key << " reads a uniform buffer";
    // A shader with no storage buffers gets an empty array here and is skipped.
    for (const auto& ubo : j.value("ssbos", nlohmann::json::array())) {
      // A buffer holds only the id of its type; the name and members are in the separate types
      // table.
      const auto& type = j["types"][ubo["type"].get<std::string>()];
      for (const Block& b : expected) {
        if (type["name"] != b.name) continue;
        ++seen[b.name];
        EXPECT_EQ(ubo["block_size"].get<std::size_t>(), b.size) << b.name << " in " << s.key;
        // The walk goes over the shader's members, so one missing from the C++ list fails, while a
        // listed one missing from the shader is not reported here.
        for (const auto& m : type["members"]) {
          auto it = std::find_if(b.members.begin(), b.members.end(), [&](const Member& x) { return m["name"] == x.name; });
          ASSERT_NE(it, b.members.end()) << b.name << "." << m["name"];
          EXPECT_EQ(m["offset"].get<std::size_t>(), it->offset) << b.name << "." << it->name << " in " << s.key;
        }
      }
    }
  }
  // A renamed block would match nothing above and go unnoticed; operator[] gives it a count of 0,
  // which fails here.
  for (const Block& b : expected) EXPECT_GT(seen[b.name], 0) << b.name << " found in no shader";
}

}  // namespace
}  // namespace quarn::engine::render
