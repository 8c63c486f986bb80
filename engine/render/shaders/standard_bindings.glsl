// The standard material's own entries of descriptor set 1.
#ifndef QUARN_STANDARD_BINDINGS_GLSL
#define QUARN_STANDARD_BINDINGS_GLSL
layout(std140, set = 1, binding = 0) readonly buffer StandardMaterial {
  vec4 base_color;
  vec4 emissive;
  vec4 params;  // metallic, perceptual roughness, reflectance, alpha cut-off
  uvec4 flags;  // unlit, alpha mode (0 opaque 1 mask 2 blend 3 additive), has texture, fog
} u_material;
layout(set = 1, binding = 1) uniform texture2D u_base_color_texture;
layout(set = 1, binding = 2) uniform sampler u_base_color_sampler;
#endif
