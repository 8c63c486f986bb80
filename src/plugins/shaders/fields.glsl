// Farm plots painted on the terrain: up to 64 rectangles at binding 101 of
// the terrain material. An empty rectangle has negative half sizes.
#ifndef QUARN_FIELDS_GLSL
#define QUARN_FIELDS_GLSL

struct FieldRect {
  vec3 center;
  float half_x;
  vec3 tangent;
  float half_z;
  vec3 bitangent;
  float edge_fade;
  vec3 soil_lo;
  float furrow_pitch;
  vec3 soil_hi;
  float furrow_depth;
  float grain;
  float roughness;
};

layout(std140, set = 1, binding = 101) readonly buffer Fields {
  uint count;
  FieldRect rects[64];
} u_fields;

// Paints the plots over `albedo`; returns the roughness to use (unchanged outside plots).
float paint_fields(vec3 planet_position, inout vec3 albedo, float roughness) {
  uint n = min(u_fields.count, 64u);
  for (uint i = 0u; i < n; ++i) {
    FieldRect r = u_fields.rects[i];
    if (r.half_x <= 0.0 || r.half_z <= 0.0) continue;
    vec3 d = planet_position - r.center;
    float x = dot(d, r.tangent), z = dot(d, r.bitangent);
    float ex = r.half_x - abs(x), ez = r.half_z - abs(z);
    if (ex <= 0.0 || ez <= 0.0) continue;
    float w = clamp(min(ex, ez) / max(r.edge_fade, 1e-3), 0.0, 1.0);
    float furrow = r.furrow_pitch > 0.0 ? 0.5 + 0.5 * sin(x / r.furrow_pitch * 6.2831853) : 0.5;
    vec3 soil = mix(r.soil_lo, r.soil_hi, mix(0.5, furrow, clamp(r.furrow_depth, 0.0, 1.0)));
    albedo = mix(albedo, soil, w);
    roughness = mix(roughness, r.roughness, w);
  }
  return roughness;
}

#endif
