/*
 * Builds a material's binding records: uniform bytes are copied into the binding, so the caller's
 * data may go away afterwards, while textures and samplers carry just an image id.
 */
#include "quarn/engine/render/material.hpp"

#include <cstring>

namespace quarn::engine::render {

MaterialBinding uniform_binding(std::uint32_t binding, const void* data, std::size_t size) {
  MaterialBinding b;
  b.binding = binding;
  b.kind = MaterialBinding::Kind::Uniform;
  b.bytes.resize(size);
  std::memcpy(b.bytes.data(), data, size);
  return b;
}

MaterialBinding texture_binding(std::uint32_t binding, ImageId image) {
  return {binding, MaterialBinding::Kind::Texture, {}, image};
}

MaterialBinding sampler_binding(std::uint32_t binding, ImageId image) {
  return {binding, MaterialBinding::Kind::Sampler, {}, image};
}

}  // namespace quarn::engine::render
