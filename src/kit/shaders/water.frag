#version 450
// Sea and lakes ("shaders/water.wgsl"): colour by depth (uv0.x, metres) and a
// Fresnel term always; waves, glints and shore foam scaled by quality.x.
#include "standard_shade.glsl"
#include "planet_radius.glsl"

layout(std140, set = 1, binding = 100) readonly buffer Sun { vec4 sun_dir; } u_sun;
layout(std140, set = 1, binding = 101) readonly buffer Quality { vec4 quality; } u_quality;
layout(location = 0) out vec4 o_color;

// Whether waves and foam are on (quality.x above 0); off, they are compiled out.
layout(constant_id = 100) const bool k_waves = true;

void main() {
  PbrInput p = standard_input();
  vec3 up = normalize(v_world_normal);
  vec3 to_eye = normalize(-v_world_position);
  float depth = max(v_uv0.x, 0.0);
  float shore = v_uv0.y;
  float q = clamp(u_quality.quality.x, 0.0, 1.0);

  float deep = 1.0 - exp(-depth / 45.0);
  vec3 color = mix(vec3(0.06, 0.30, 0.33), vec3(0.006, 0.035, 0.09), deep);

  vec3 n = up;
  if (k_waves && q > 0.0) {
    // Two crossing swells on the planet's surface; they fade with distance.
    vec3 pos = up * kPlanetRadius;
    float t = u_view.fog_params.w;
    float fade = q * (1.0 - smoothstep(60.0, 900.0, length(v_world_position)));
    vec3 a = normalize(cross(up, vec3(0.0, 1.0, 0.0)) + vec3(1e-4));
    vec3 b = normalize(cross(up, a));
    float w1 = cos(dot(pos, a) * 1.7 + t * 1.3);
    float w2 = cos(dot(pos, b) * 2.3 - t * 1.7);
    n = normalize(up + fade * 0.06 * (a * w1 + b * w2));
    float foam = q * (1.0 - smoothstep(0.0, 1.8, depth)) * step(0.0, shore + 0.6);
    color = mix(color, vec3(0.8, 0.85, 0.85), 0.6 * foam * (0.6 + 0.4 * w1));
  }
  float m = 1.0 - clamp(dot(n, to_eye), 0.0, 1.0);
  float fresnel = m * m * m * m * m;  // products: pow costs an exp2 and a log2 a pixel
  p.normal = n;
  p.base_color = vec4(color, clamp(mix(0.55, 0.94, deep) + fresnel, 0.0, 1.0));
  o_color = standard_output(p);
}
