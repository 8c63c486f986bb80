#pragma once
// Full-screen passes inserted into the post-processing chain. A pass reads the
// current HDR image (binding 0 texture, binding 1 linear clamp sampler) and
// writes the other image of the ping-pong pair, which then becomes current.
// Its further bindings are declared here; uniforms are set per frame.

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/engine/render/material.hpp"

namespace quarn::engine::render {

enum class PostStage : std::uint8_t {
  BeforeBloom,       // on the HDR image, before bloom and tone mapping
  AfterToneMapping,  // on the tone-mapped image (linear, 0..1)
};

struct PostPassDesc {
  std::string name;
  std::string fragment_shader;  // logical key; the vertex stage is the full-screen triangle
  PostStage stage = PostStage::BeforeBloom;
  // Bindings from 2 up: uniforms (with their initial bytes), textures, samplers.
  std::vector<MaterialBinding> bindings;
};

}  // namespace quarn::engine::render
