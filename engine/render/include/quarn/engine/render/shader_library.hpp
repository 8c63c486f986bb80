#pragma once
// SPIR-V modules compiled at build time, looked up by logical key and stage.
// Keys keep the asset names materials use ("shaders/water.wgsl"); the GLSL
// behind a key is "water.vert" / "water.frag". Tables come from sources that
// quarn_add_shaders() generates; a later table replaces an equal key.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quarn::engine::render {

enum class ShaderStage : std::uint8_t { Vertex, Fragment, Compute };

struct EmbeddedShader {
  const char* key;
  ShaderStage stage;
  std::span<const std::uint32_t> words;
};

// The renderer's own shaders (standard material, shadows, post-processing).
std::span<const EmbeddedShader> builtin_shaders();

class ShaderLibrary {
 public:
  ShaderLibrary();  // holds the built-in shaders
  void add(std::span<const EmbeddedShader> table);
  // Empty when the key is unknown for that stage.
  std::span<const std::uint32_t> find(std::string_view key, ShaderStage stage) const;

 private:
  std::map<std::pair<std::string, ShaderStage>, std::span<const std::uint32_t>, std::less<>> modules_;
};

// Logical keys of the built-in shaders that materials and passes refer to.
inline constexpr std::string_view kStandardShader = "shaders/standard.wgsl";
inline constexpr std::string_view kFullscreenShader = "shaders/fullscreen.wgsl";

}  // namespace quarn::engine::render
