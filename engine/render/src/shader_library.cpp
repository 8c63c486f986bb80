/*
 * Maps a key and stage to shader words, starting from the built-in table; a later add replaces an
 * equal entry.
 */
#include "quarn/engine/render/shader_library.hpp"

namespace quarn::engine::render {

ShaderLibrary::ShaderLibrary() { add(builtin_shaders()); }

void ShaderLibrary::add(std::span<const EmbeddedShader> table) {
  for (const auto& s : table) modules_[{std::string(s.key), s.stage}] = s.words;
}

std::span<const std::uint32_t> ShaderLibrary::find(std::string_view key, ShaderStage stage) const {
  auto it = modules_.find(std::pair<std::string, ShaderStage>(std::string(key), stage));
  // An unknown pair gives an empty span, not an error.
  return it == modules_.end() ? std::span<const std::uint32_t>{} : it->second;
}

}  // namespace quarn::engine::render
