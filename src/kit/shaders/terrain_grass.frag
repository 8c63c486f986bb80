#version 450
// The terrain ("shaders/terrain_grass.wgsl"): vertex colours from the chunk
// builder, procedural ground detail (grass, sand, rock mottling) from the
// baked noise volume near the camera, farm plots, a night tint along the
// terminator and the fog of war.
#include "standard_shade.glsl"
#include "fog.glsl"
#include "fields.glsl"

layout(std140, set = 1, binding = 102) readonly buffer Quality { vec4 quality; } u_quality;
layout(std140, set = 1, binding = 103) readonly buffer Sun { vec4 sun_dir; } u_sun;
layout(set = 1, binding = 104) uniform texture3D u_noise_texture;
layout(set = 1, binding = 105) uniform sampler u_noise_sampler;

layout(location = 6) in vec3 v_planet_position;
layout(location = 0) out vec4 o_color;

// Whether the procedural ground detail is on (quality.x above 0); off, it is compiled out.
layout(constant_id = 102) const bool k_ground_detail = true;

float noise(vec3 p) { return texture(sampler3D(u_noise_texture, u_noise_sampler), p).r; }

void main() {
  PbrInput p = standard_input();
  p.base_color.a = 1.0;  // the vertex alpha marks cells and skirts, not coverage
  vec3 pos = v_planet_position;
  vec3 dir = normalize(pos);
  float grass = clamp(v_uv0.x, 0.0, 1.0);
  float bare = clamp(v_uv0.y, 0.0, 1.0);
  vec3 albedo = p.base_color.rgb;

  // Broad variation, seen from any height, and procedural detail near the
  // camera: quality.x scales the detail's reach; at 0 both are compiled out,
  // and the ground takes no noise sample at all.
  if (k_ground_detail) albedo *= 0.9 + 0.2 * noise(pos * 0.0017);
  float reach = u_quality.quality.x * 220.0;
  float dist = length(v_world_position);
  if (k_ground_detail && reach > 0.0 && dist < reach) {
    float fade = 1.0 - smoothstep(0.45 * reach, reach, dist);
    float fine = noise(pos * 0.11);
    float mid = noise(pos * 0.031 + vec3(0.37));
    vec3 grass_tone = mix(vec3(0.05, 0.11, 0.025), vec3(0.16, 0.22, 0.05), fine);
    vec3 sand_tone = vec3(0.42, 0.35, 0.24) * (0.85 + 0.3 * mid);
    vec3 detail = albedo * (0.8 + 0.4 * mid);
    detail = mix(detail, mix(detail, grass_tone, 0.45), grass * smoothstep(0.25, 0.75, fine + 0.3 * grass));
    detail = mix(detail, mix(detail, sand_tone, 0.4), bare);
    albedo = mix(albedo, detail, fade);
  }
  p.perceptual_roughness = paint_fields(pos, albedo, p.perceptual_roughness);
  p.base_color.rgb = albedo;

  vec4 lit = standard_output(p);
  // Night side: a cool tint that deepens past the terminator.
  float sun = dot(dir, normalize(u_sun.sun_dir.xyz + vec3(1e-6)));
  float night = 1.0 - smoothstep(-0.18, 0.06, sun);
  lit.rgb = mix(lit.rgb, lit.rgb * vec3(0.45, 0.5, 0.75), 0.7 * night);
  lit.rgb = veil_with_fog(lit.rgb, fog_visibility(dir, pos));
  o_color = vec4(lit.rgb, 1.0);
}
