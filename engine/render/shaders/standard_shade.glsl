// The standard material's fragment work, split so that extensions can adjust
// the inputs or the output: standard_input() then standard_output().
#ifndef QUARN_STANDARD_SHADE_GLSL
#define QUARN_STANDARD_SHADE_GLSL
#include "standard_material.glsl"
#include "pbr.glsl"

// Whether the material was made with a base colour texture (fixed with it).
layout(constant_id = 2) const bool k_base_texture = true;
// In the opaque part of a blended material (StandardMaterial::opaque_above),
// the alpha from which a fragment is drawn opaque; 0 everywhere else.
layout(constant_id = 5) const float k_opaque_above = 0.0;

PbrInput standard_input_in(StandardParams m) {
  PbrInput p;
  p.world_position = v_world_position;
  vec3 n = normalize(v_world_normal);
  p.normal = gl_FrontFacing ? n : -n;
  p.base_color = m.base_color * v_color;
  if (k_base_texture && m.flags.z != 0u) {
    p.base_color *= texture(sampler2D(u_base_color_texture, u_base_color_sampler), v_uv0);
  }
  p.emissive = m.emissive.rgb;
  p.metallic = m.params.x;
  p.perceptual_roughness = m.params.y;
  p.reflectance = m.params.z;
  return p;
}

PbrInput standard_input() { return standard_input_in(standard_params()); }

// Applies the alpha mode, lighting (unless unlit) and fog; discards cut-out
// texels. `m` and `view` are standard_params() and shade_view(), or the same
// handed on by the vertex stage.
vec4 standard_output_in(PbrInput p, StandardParams m, ShadeView view) {
  uint mode = m.flags.y;
  float alpha = p.base_color.a;
  if (mode == 1u) {
    if (alpha < m.params.w) discard;
    alpha = 1.0;
  } else if (mode == 0u) {
    alpha = 1.0;
  } else if (k_opaque_above > 0.0) {
    // The blended rest is drawn after, where this part left no depth.
    if (alpha < k_opaque_above) discard;
    alpha = 1.0;
  }
  vec3 color = m.flags.x != 0u ? p.base_color.rgb + p.emissive : pbr_lighting_in(p, view);
  if (m.flags.w != 0u) color = apply_fog_in(color, p.world_position, view);
  if (mode == 3u) return vec4(color * alpha, 0.0);  // additive: premultiplied, keeps what is behind
  return vec4(color, alpha);
}

vec4 standard_output(PbrInput p) { return standard_output_in(p, standard_params(), shade_view()); }
#endif
