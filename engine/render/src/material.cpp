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
  MaterialBinding b;
  b.binding = binding;
  b.kind = MaterialBinding::Kind::Texture;
  b.image = image;
  return b;
}

MaterialBinding sampler_binding(std::uint32_t binding, ImageId image) {
  MaterialBinding b;
  b.binding = binding;
  b.kind = MaterialBinding::Kind::Sampler;
  b.image = image;
  return b;
}

}  // namespace quarn::engine::render
