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

PbrInput standard_input() {
  PbrInput p;
  p.world_position = v_world_position;
  vec3 n = normalize(v_world_normal);
  p.normal = gl_FrontFacing ? n : -n;
  p.base_color = u_material.base_color * v_color;
  if (k_base_texture && u_material.flags.z != 0u) {
    p.base_color *= texture(sampler2D(u_base_color_texture, u_base_color_sampler), v_uv0);
  }
  p.emissive = u_material.emissive.rgb;
  p.metallic = u_material.params.x;
  p.perceptual_roughness = u_material.params.y;
  p.reflectance = u_material.params.z;
  return p;
}

// Applies the alpha mode, lighting (unless unlit) and fog; discards cut-out texels.
vec4 standard_output(PbrInput p) {
  uint mode = u_material.flags.y;
  float alpha = p.base_color.a;
  if (mode == 1u) {
    if (alpha < u_material.params.w) discard;
    alpha = 1.0;
  } else if (mode == 0u) {
    alpha = 1.0;
  } else if (k_opaque_above > 0.0) {
    // The blended rest is drawn after, where this part left no depth.
    if (alpha < k_opaque_above) discard;
    alpha = 1.0;
  }
  vec3 color = u_material.flags.x != 0u ? p.base_color.rgb + p.emissive : pbr_lighting(p);
  if (u_material.flags.w != 0u) color = apply_fog(color, p.world_position);
  if (mode == 3u) return vec4(color * alpha, 0.0);  // additive: premultiplied, keeps what is behind
  return vec4(color, alpha);
}
#endif
