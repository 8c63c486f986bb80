#version 450
// Trees: the colour atlas on full models, the baked impostor layer on cards
// (cut out where the card is empty), an autumn tint by hemisphere and season,
// lighting, a dithered fade across the fade band and the fog of war.
#include "pbr.glsl"
#include "fog.glsl"
#include "tree_bindings.glsl"

layout(location = 0) in vec3 v_world_position;
layout(location = 1) in vec3 v_world_normal;
layout(location = 2) in vec2 v_uv0;
layout(location = 3) in vec2 v_uv1;
layout(location = 4) in vec4 v_color;
layout(location = 0) out vec4 o_color;

float dither(vec2 p) { return fract(52.9829189 * fract(dot(p, vec2(0.06711056, 0.00583715)))); }

void main() {
  bool card = v_color.r < 0.5;
  vec4 albedo;
  if (card) {
    albedo = texture(sampler2DArray(u_impostor, u_impostor_sampler), vec3(v_uv0, floor(v_uv1.x + 0.5)));
    if (albedo.a < 0.5) discard;
  } else {
    albedo = texture(sampler2D(u_atlas, u_atlas_sampler), v_uv0);
  }
  float dist = length(v_world_position);
  float fade = 1.0 - smoothstep(u_lod.lod.x, max(u_lod.lod.y, u_lod.lod.x + 1e-3), dist);
  if (fade < dither(gl_FragCoord.xy)) discard;

  vec3 planet = u_view.world_origin.xyz + v_world_position;
  float term = planet.y >= 0.0 ? u_season.season.x : -u_season.season.x;
  float leafy = card ? 1.0 : step(0.25, v_color.a);
  vec3 autumn = albedo.rgb * vec3(1.35, 0.8, 0.45);
  albedo.rgb = mix(albedo.rgb, autumn, leafy * smoothstep(0.1, 0.6, term) * 0.6);

  PbrInput p;
  p.world_position = v_world_position;
  vec3 n = normalize(v_world_normal);
  p.normal = card ? normalize(planet) : (gl_FrontFacing ? n : -n);
  p.base_color = vec4(albedo.rgb, 1.0);
  p.emissive = vec3(0.0);
  p.metallic = 0.0;
  p.perceptual_roughness = 0.85;
  p.reflectance = 0.3;
  vec3 lit = pbr_lighting(p);
  lit = apply_fog(lit, v_world_position);
  lit = veil_with_fog(lit, fog_visibility(normalize(planet), planet));
  o_color = vec4(lit, 1.0);
}
