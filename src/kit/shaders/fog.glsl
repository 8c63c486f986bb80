// The fog of war ("shaders/fog.wgsl"): visibility discs at binding 100 of
// every fogged material. Outside the discs the ground is veiled in haze.
#ifndef QUARN_FOG_GLSL
#define QUARN_FOG_GLSL

// Set from the fog's state (fog_constants): without fog this is compiled out.
layout(constant_id = 100) const bool k_fog = true;
layout(constant_id = 101) const bool k_fog_edge = true;

struct FogDisc {
  vec3 center;  // unit direction
  float cos_outer;
  float cos_inner;
};

layout(std140, set = 1, binding = 100) readonly buffer Fog {
  uint count;
  uint enabled;
  uint noise_octaves;
  uint _pad;
  FogDisc discs[32];
} u_fog;

// 1 inside the discs, 0 in the fog; `dir` is a unit direction of the planet
// and `planet_position` its point, for the ragged edge.
float fog_visibility(vec3 dir, vec3 planet_position) {
  if (!k_fog || u_fog.enabled == 0u) return 1.0;
  float seen = 0.0;
  uint n = min(u_fog.count, 32u);
  for (uint i = 0u; i < n; ++i) {
    FogDisc d = u_fog.discs[i];
    float c = dot(dir, d.center);
    if (d.cos_inner > d.cos_outer) seen = max(seen, smoothstep(d.cos_outer, d.cos_inner, c));
    else seen = max(seen, c >= d.cos_outer ? 1.0 : 0.0);
  }
  if (k_fog_edge && u_fog.noise_octaves > 0u && seen > 0.0 && seen < 1.0) {
    float ragged = 0.0, amp = 0.5;
    vec3 p = planet_position * 0.02;
    for (uint o = 0u; o < min(u_fog.noise_octaves, 6u); ++o) {
      ragged += amp * (sin(p.x) * sin(p.y * 1.3) * sin(p.z * 0.7));
      p *= 2.03;
      amp *= 0.5;
    }
    seen = clamp(seen + 0.25 * ragged, 0.0, 1.0);
  }
  return seen;
}

vec3 veil_with_fog(vec3 color, float seen) {
  float grey = dot(color, vec3(0.2126, 0.7152, 0.0722));
  vec3 haze = mix(vec3(grey), vec3(0.16, 0.18, 0.22), 0.6) * 0.55;
  return mix(haze, color, seen);
}

#endif
