#version 450
// Crops: the kind's atlas at the growth stage, cut out at alpha 0.5, tinted
// from young to ripe, lit, faded out by a dither beyond the fade distance.
#include "pbr.glsl"
#include "crop_bindings.glsl"

layout(location = 0) in vec3 v_world_position;
layout(location = 1) in vec3 v_world_normal;
layout(location = 2) in vec2 v_uv0;
layout(location = 3) in vec2 v_uv1;
layout(location = 4) in vec4 v_color;
layout(location = 0) out vec4 o_color;

float dither(vec2 p) { return fract(52.9829189 * fract(dot(p, vec2(0.06711056, 0.00583715)))); }

void main() {
  vec4 texel = texture(sampler2D(u_crop_atlas, u_crop_sampler), crop_atlas_uv(v_uv0));
  if (texel.a < 0.5) discard;
  float fade = 1.0 - smoothstep(0.7 * u_ripe.ripe.w, max(u_ripe.ripe.w, 1e-3), length(v_world_position));
  if (fade < dither(gl_FragCoord.xy)) discard;
  float growth = clamp(u_crop.crop.y, 0.0, 1.0);
  float tip = smoothstep(1.0 - u_crop.crop.w, 1.0, 1.0 - v_uv0.y);
  vec3 tint = mix(u_young.young.rgb, u_ripe.ripe.rgb, clamp(growth * (0.7 + 0.3 * tip), 0.0, 1.0));
  PbrInput p;
  p.world_position = v_world_position;
  vec3 n = normalize(v_world_normal);
  p.normal = n;
  p.base_color = vec4(texel.rgb * tint * v_color.rgb * 1.6, 1.0);
  p.emissive = vec3(0.0);
  p.metallic = 0.0;
  p.perceptual_roughness = 0.9;
  p.reflectance = 0.3;
  o_color = vec4(apply_fog(pbr_lighting(p), v_world_position), 1.0);
}
