// Farm plots painted on the terrain: up to 64 rectangles at binding 101 of
// the terrain material, each through farm_surface_at (farm.glsl).
#ifndef QUARN_FIELDS_GLSL
#define QUARN_FIELDS_GLSL

#include "farm.glsl"

// Whether there is a plot to paint (fields_constants): without, the loop is compiled out.
layout(constant_id = 103) const bool k_fields = true;

layout(std140, set = 1, binding = 101) readonly buffer Fields {
  uint count;
  FieldRect rects[64];
} u_fields;

// Paints the plots over `albedo`; returns the roughness to use (unchanged outside plots).
float paint_fields(vec3 planet_position, inout vec3 albedo, float roughness) {
  if (!k_fields) return roughness;
  uint n = min(u_fields.count, 64u);
  for (uint i = 0u; i < n; ++i) {
    FieldRect r = u_fields.rects[i];
    vec3 d = planet_position - r.center;
    FarmSoil s = farm_surface_at(r, dot(d, r.tangent), dot(d, r.bitangent));
    albedo = mix(albedo, s.color, s.weight);
    roughness = mix(roughness, s.roughness, s.weight);
  }
  return roughness;
}

#endif
