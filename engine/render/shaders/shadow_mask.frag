#version 450
// Leaves the cut-out texels of an alpha-masked standard material out of the shadow map.
#include "standard_bindings.glsl"

layout(location = 2) in vec2 v_uv0;

void main() {
  float alpha = u_material.base_color.a;
  if (u_material.flags.z != 0u) alpha *= texture(sampler2D(u_base_color_texture, u_base_color_sampler), v_uv0).a;
  if (alpha < u_material.params.w) discard;
}
