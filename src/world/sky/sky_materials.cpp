/*
 * Describes to the renderer how each sky material is drawn and which values its shader receives.
 * The pipeline methods share one helper and differ only in shader and blend mode, while the
 * bindings methods pack the current fields into uniforms.
 */
#include "world/sky/sky_materials.hpp"

namespace quarn::plugins::sky {

using engine::render::AlphaMode;
using engine::render::CustomMaterial;
using engine::render::uniform_binding;

namespace {

// One shader file supplies both the vertex and the fragment stage.
CustomMaterial pipeline_of(std::string_view shader, AlphaMode mode) {
  CustomMaterial m;
  m.vertex_shader = std::string(shader);
  m.fragment_shader = std::string(shader);
  m.alpha_mode = mode;
  m.double_sided = true;
  // Only the opaque dome writes depth; a see-through layer that did so would block what is drawn
  // behind it later.
  m.depth_write = mode == AlphaMode::Opaque;
  m.casts_shadows = false;
  return m;
}

}  // namespace

CustomMaterial SkyMaterial::pipeline() const { return pipeline_of("shaders/sky.wgsl", AlphaMode::Opaque); }
// The binding numbers are a contract with the shader, so reordering fields here means changing the
// shader too. The image ids go unused, as these materials have no textures.
bool SkyMaterial::bindings(std::vector<engine::render::MaterialBinding>& out, const material::ImageIds&) const {
  out = {uniform_binding(0, zenith),  uniform_binding(1, horizon), uniform_binding(2, sun_dir),
         uniform_binding(3, sun_col), uniform_binding(4, cells),   uniform_binding(5, climate),
         uniform_binding(6, quality)};
  return true;
}

// The weather field (100).
void SkyMaterial::constants(std::vector<engine::render::ShaderConstant>& out) const {
  // Turns the 0 or 1 held in quality.x into a shader constant, with 0.5 as the threshold.
  out.push_back({100, quality.x > 0.5f ? 1u : 0u});
}

CustomMaterial CloudMaterial::pipeline() const { return pipeline_of("shaders/clouds.wgsl", AlphaMode::Blend); }
bool CloudMaterial::bindings(std::vector<engine::render::MaterialBinding>& out, const material::ImageIds&) const {
  out = {uniform_binding(0, sun), uniform_binding(1, cells), uniform_binding(2, climate), uniform_binding(3, quality)};
  return true;
}

CustomMaterial LimbMaterial::pipeline() const { return pipeline_of("shaders/atmo_limb.wgsl", AlphaMode::Additive); }
bool LimbMaterial::bindings(std::vector<engine::render::MaterialBinding>& out, const material::ImageIds&) const {
  out = {uniform_binding(0, sun)};
  return true;
}

CustomMaterial RainMaterial::pipeline() const { return pipeline_of("shaders/rain.wgsl", AlphaMode::Blend); }
bool RainMaterial::bindings(std::vector<engine::render::MaterialBinding>& out, const material::ImageIds&) const {
  out = {uniform_binding(0, rain), uniform_binding(1, wind)};
  return true;
}

}  // namespace quarn::plugins::sky
