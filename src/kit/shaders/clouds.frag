#version 450
// The cloud shell ("shaders/clouds.wgsl"): cloud cover from the weather field
// (drifting noise and the server's cells) sampled in a short march through
// the layer (quality.x steps), lit by the sun and flashed by lightning.
#include "view.glsl"

layout(std140, set = 1, binding = 0) readonly buffer Sun { vec4 sun; } u_sun;
layout(std140, set = 1, binding = 1) readonly buffer Cells { vec4 cells[4]; } u_cells;
layout(std140, set = 1, binding = 2) readonly buffer Climate { vec4 climate; } u_climate;
layout(std140, set = 1, binding = 3) readonly buffer Quality { vec4 quality; } u_quality;

layout(location = 0) in vec3 v_world_position;
layout(location = 0) out vec4 o_color;

const float kCloudLuminance = 2500.0;

float hash13(vec3 p) {
  p = fract(p * 0.1031);
  p += dot(p, p.zyx + 31.32);
  return fract((p.x + p.y) * p.z);
}

float noise3(vec3 p) {
  vec3 i = floor(p);
  vec3 f = p - i;
  vec3 u = f * f * (3.0 - 2.0 * f);
  return mix(mix(mix(hash13(i), hash13(i + vec3(1, 0, 0)), u.x), mix(hash13(i + vec3(0, 1, 0)), hash13(i + vec3(1, 1, 0)), u.x), u.y),
             mix(mix(hash13(i + vec3(0, 0, 1)), hash13(i + vec3(1, 0, 1)), u.x), mix(hash13(i + vec3(0, 1, 1)), hash13(i + vec3(1, 1, 1)), u.x), u.y),
             u.z);
}

// The march's points lie within 0.002 of the pixel's direction: the two broad
// octaves and the cells barely change across them, so they are taken once at
// the pixel; the fine octave, shifted along the march by its detail offset,
// and the clamp are taken at every step.
vec3 climate_point(vec3 dir) {
  float a = u_climate.climate.x;
  vec3 q = vec3(cos(a) * dir.x + sin(a) * dir.z, dir.y, cos(a) * dir.z - sin(a) * dir.x);
  return q * 9.0 + vec3(0.0, u_climate.climate.w, 0.0);
}

float broad_cover(vec3 dir) {
  vec3 p = climate_point(dir);
  float c = (0.5 * noise3(p) + 0.25 * noise3(p * 2.03)) * 1.55 - 0.55 + 0.2 * u_climate.climate.y;
  for (int i = 0; i < 4; ++i) {
    vec4 cell = u_cells.cells[i];
    if (abs(cell.w) <= 0.001) continue;
    float ang = acos(clamp(dot(cell.xyz, dir), -1.0, 1.0)) / 0.08;
    c += cell.w * exp(-ang * ang);
  }
  return c;
}

float coverage(float broad, vec3 dir, float detail) {
  return clamp(broad + 0.125 * 1.55 * noise3(climate_point(dir) * 4.12 + detail), 0.0, 1.0);
}

void main() {
  vec3 planet = v_world_position + u_view.world_origin.xyz;
  vec3 dir = normalize(planet);
  int steps = int(clamp(u_quality.quality.x, 1.0, 32.0));
  float jitter = u_quality.quality.y > 0.5 ? fract(u_view.fog_params.w * 7.31) : 0.0;
  float broad = broad_cover(dir);
  float density = 0.0;
  vec3 view_dir = normalize(v_world_position);
  for (int i = 0; i < steps; ++i) {
    float s = (float(i) + 0.5 + jitter * 0.5) / float(steps);
    vec3 d = normalize(dir + view_dir * (s - 0.5) * 0.004);
    density += coverage(broad, d, s * 3.0);
  }
  density /= float(steps);
  float alpha = smoothstep(0.05, 0.6, density) * 0.85;
  vec3 sun = normalize(u_sun.sun.xyz);
  float lit = clamp(dot(dir, sun) * 2.5 + 0.35, 0.0, 1.0);
  vec3 color = mix(vec3(0.012, 0.015, 0.025), vec3(1.0, 0.98, 0.95), lit) * (1.0 - 0.4 * density);
  color += vec3(0.85, 0.9, 1.0) * u_sun.sun.w * 0.8;
  o_color = vec4(color * kCloudLuminance * u_view.camera_position.w, alpha);
}
