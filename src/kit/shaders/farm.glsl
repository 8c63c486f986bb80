// The farm plots' surface ("shaders/farm.wgsl"), shared by the terrain, which
// paints every plot of its uniform, and the composite editor's plot preview:
// the same rectangle and the same local coordinates give the same soil.
#ifndef QUARN_FARM_GLSL
#define QUARN_FARM_GLSL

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
  vec2 _pad;  // the record is 96 bytes, alone or in an array
};

struct FarmSoil {
  vec3 color;
  float weight;  // 0 outside the plot, 1 inside its fading edge
  float roughness;
};

float farm_hash(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }

// Smooth value noise at p, in 0..1.
float farm_grain(vec2 p) {
  vec2 i = floor(p), f = p - i;
  vec2 u = f * f * (3.0 - 2.0 * f);
  return mix(mix(farm_hash(i), farm_hash(i + vec2(1, 0)), u.x), mix(farm_hash(i + vec2(0, 1)), farm_hash(i + vec2(1, 1)), u.x),
             u.y);
}

// A plot's soil at its local (x along the tangent, z along the bitangent), in
// world units from its centre. An empty rectangle (negative half sizes) has
// none. Furrows and grain finer than a pixel fade out instead of shimmering.
FarmSoil farm_surface_at(FieldRect r, float x, float z) {
  float step = max(fwidth(x), fwidth(z));  // world units per pixel (before any branch)
  FarmSoil s = FarmSoil(vec3(0.0), 0.0, r.roughness);
  if (r.half_x <= 0.0 || r.half_z <= 0.0) return s;
  float ex = r.half_x - abs(x), ez = r.half_z - abs(z);
  if (ex <= 0.0 || ez <= 0.0) return s;
  s.weight = clamp(min(ex, ez) / max(r.edge_fade, 1e-3), 0.0, 1.0);
  float furrow = 0.5;
  if (r.furrow_pitch > 0.0) {
    float keep = 1.0 - smoothstep(0.25, 0.6, step / r.furrow_pitch);
    furrow += 0.5 * keep * sin(x / r.furrow_pitch * 6.2831853);
  }
  vec3 soil = mix(r.soil_lo, r.soil_hi, mix(0.5, furrow, clamp(r.furrow_depth, 0.0, 1.0)));
  float g = max(r.grain, 0.0);
  float grain = mix(0.5, farm_grain(vec2(x, z) * g), 1.0 - smoothstep(0.25, 0.6, step * g));
  s.color = soil * (0.88 + 0.24 * grain);
  return s;
}

#endif
