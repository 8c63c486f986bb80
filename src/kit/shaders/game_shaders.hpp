#pragma once
// The game's own shaders (compiled at build time from this folder), to add to
// the renderer's ShaderLibrary; keys "shaders/<name>.wgsl".

#include <span>

#include "quarn/engine/render/shader_library.hpp"

namespace quarn::plugins {

std::span<const engine::render::EmbeddedShader> game_shaders();

}  // namespace quarn::plugins
