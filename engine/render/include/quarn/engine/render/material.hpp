#pragma once
// Materials: the standard physically based material, extensions of it with
// extra bindings from 100 up and their own shaders, and custom materials with
// bindings of their own. A material's bindings form descriptor set 1 of its
// pipelines; set 0 is the view (camera, lights, shadow maps).
//
// Shader contract (GLSL 450, compiled by quarn_add_shaders): vertex inputs as
// "mesh_inputs.glsl" declares them; the standard vertex stage passes world
// position, normal, uv0, uv1, colour and tangent at locations 0-5. An extension's
// fragment shader includes "standard_shade.glsl" and calls standard_input(),
// adjusts the PbrInput, then standard_output(); custom shaders may include
// "view.glsl" and "pbr.glsl" for the camera, lights and lighting functions.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "quarn/engine/render/handles.hpp"
#include "quarn/engine/render/mesh.hpp"

namespace quarn::engine::render {

enum class AlphaMode : std::uint8_t { Opaque, Mask, Blend, Additive };

struct StandardMaterial {
  glm::vec4 base_color{1.0f};  // linear
  ImageId base_color_texture;  // sRGB; none = white
  glm::vec4 emissive{0.0f};    // linear, may exceed 1
  float metallic = 0.0f;
  float perceptual_roughness = 0.5f;
  float reflectance = 0.5f;
  bool unlit = false;
  AlphaMode alpha_mode = AlphaMode::Opaque;
  float alpha_cutoff = 0.5f;  // for Mask
  // For Blend, above 0: fragments whose alpha reaches it are drawn opaque, in
  // the opaque pass before the opaque meshes (depth-tested away behind them,
  // what they cover is not shaded), and only the rest is blended.
  float opaque_above = 0.0f;
  bool double_sided = false;
  float depth_bias = 0.0f;
  bool fog_enabled = true;
};

// A specialization constant of a material's shaders (`layout(constant_id = N)`
// in GLSL; a bool takes 0 or 1). Ids from kFirstMaterialConstant up are the
// material's own; the engine's shaders use lower ones (see pbr.glsl). Code a
// constant switches off is compiled out of the pipeline, where a branch on a
// uniform value would still cost its work on a CPU rasteriser, which runs both
// sides of every branch.
struct ShaderConstant {
  std::uint32_t id = 0;
  std::uint32_t value = 0;
  bool operator==(const ShaderConstant&) const = default;
};

// Lowest constant id a material may set.
inline constexpr std::uint32_t kFirstMaterialConstant = 100;

// One entry of a material's descriptor set.
struct MaterialBinding {
  enum class Kind : std::uint8_t { Uniform, Texture, Sampler };
  std::uint32_t binding = 0;
  Kind kind = Kind::Uniform;
  std::vector<std::byte> bytes;  // Uniform: the block's bytes (size fixed at creation)
  ImageId image;                 // Texture: the image; Sampler: the image whose sampler is used
};

MaterialBinding uniform_binding(std::uint32_t binding, const void* data, std::size_t size);
template <typename T>
MaterialBinding uniform_binding(std::uint32_t binding, const T& value) {
  return uniform_binding(binding, &value, sizeof(T));
}
MaterialBinding texture_binding(std::uint32_t binding, ImageId image);
MaterialBinding sampler_binding(std::uint32_t binding, ImageId image);

// Extra bindings (numbers 100 and up) and shader replacements of a standard
// material. Empty shader keys keep the standard material's stages.
struct MaterialExtension {
  std::vector<MaterialBinding> bindings;
  std::string vertex_shader;
  std::string fragment_shader;
  bool casts_shadows = true;
  std::vector<ShaderConstant> constants;  // ids from kFirstMaterialConstant up, each once
  VertexLayout vertex_layout = VertexLayout::Standard;  // of the meshes it draws; others are left out
};

// A material with its own shaders and bindings (which may be sparse).
struct CustomMaterial {
  std::string vertex_shader;    // empty = the standard vertex stage
  std::string fragment_shader;  // required
  std::vector<MaterialBinding> bindings;
  AlphaMode alpha_mode = AlphaMode::Opaque;
  bool double_sided = false;
  bool depth_write = true;
  bool casts_shadows = true;
  std::vector<ShaderConstant> constants;  // ids from kFirstMaterialConstant up, each once
  VertexLayout vertex_layout = VertexLayout::Standard;  // of the meshes it draws; others are left out
  // Its own shadow-caster stage (shader keys), for cut-outs and vertex motion
  // in shadows. Both stages see the material's set 1 (never set 0, the view:
  // the shadow map is being drawn) and the light's view-projection as push
  // constant `mat4` (see "shadow_mask.wgsl"). A fragment stage alone keeps the
  // plain caster vertex stage with uv0 at location 2; an empty fragment stage
  // writes depth only. Both empty: the mesh casts plain depth.
  std::string shadow_vertex_shader;
  std::string shadow_fragment_shader;
};

// Lowest binding number an extension may use; lower ones are the standard material's.
inline constexpr std::uint32_t kFirstExtensionBinding = 100;

}  // namespace quarn::engine::render
