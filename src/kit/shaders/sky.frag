#version 450
// The sky dome ("shaders/sky.wgsl"): the gradient from horizon to zenith for
// the hour and the weather, the sun's disc and halo, and with quality.x the
// weather field (cells and drifting noise) darkening the sky overhead.
#include "view.glsl"
#include "air.glsl"

layout(std140, set = 1, binding = 0) readonly buffer Zenith { vec4 zenith; } u_zenith;
layout(std140, set = 1, binding = 1) readonly buffer Horizon { vec4 horizon; } u_horizon;
layout(std140, set = 1, binding = 2) readonly buffer SunDir { vec4 sun_dir; } u_sun_dir;
layout(std140, set = 1, binding = 3) readonly buffer SunCol { vec4 sun_col; } u_sun_col;
layout(std140, set = 1, binding = 4) readonly buffer Cells { vec4 cells[4]; } u_cells;
layout(std140, set = 1, binding = 5) readonly buffer Climate { vec4 climate; } u_climate;
layout(std140, set = 1, binding = 6) readonly buffer Quality { vec4 quality; } u_quality;

layout(location = 0) in vec3 v_dir;
layout(location = 0) out vec4 o_color;

// Luminance (cd/m²) of a sky colour of 1: with the camera's fixed exposure a
// clear day's horizon stays below white and the night's colours stay dark.
const float kSkyLuminance = 1000.0;
// Above the air (air.glsl) the dome fades out and space shows (the camera's
// clear colour); the limb shell draws the air seen from there.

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

float fbm(vec3 p) { return 0.5 * noise3(p) + 0.25 * noise3(p * 2.03) + 0.125 * noise3(p * 4.12); }

// Whether the weather field is drawn (quality.x above 0.5); off, it is compiled out.
layout(constant_id = 100) const bool k_weather_field = true;

void main() {
  vec3 dir = normalize(v_dir);
  vec3 eye = u_view.world_origin.xyz;
  float eye_len = length(eye);
  vec3 up = eye_len > 0.0 ? eye / eye_len : vec3(0.0, 1.0, 0.0);
  float air = 1.0 - smoothstep(kAirFadeStart, kAirFadeEnd, eye_len - kPlanetRadius);
  if (air <= 0.0) discard;
  float h = dot(dir, up);
  float t = pow(clamp(h, 0.0, 1.0), 0.45);
  vec3 color = mix(u_horizon.horizon.rgb, u_zenith.zenith.rgb, t);
  // Below the horizon the sky dims into the planet's shadowed air.
  color *= mix(1.0, 0.45, clamp(-h * 4.0, 0.0, 1.0));

  if (k_weather_field && u_quality.quality.x > 0.5 && h > 0.0) {
    // The weather field over the point seen: noise drifting with the climate, and the cells.
    vec3 ground = normalize(up + dir * 0.02 / max(h, 0.05));
    float a = u_climate.climate.x;
    vec3 q = vec3(cos(a) * ground.x + sin(a) * ground.z, ground.y, cos(a) * ground.z - sin(a) * ground.x);
    float storm = fbm(q * 2.6 + vec3(0.0, u_climate.climate.w, 0.0)) * 1.55 - 0.42;
    for (int i = 0; i < 4; ++i) {
      vec4 c = u_cells.cells[i];
      if (abs(c.w) <= 0.001) continue;
      float ang = acos(clamp(dot(c.xyz, ground), -1.0, 1.0)) / 0.05;
      storm += c.w * exp(-ang * ang);
    }
    float overcast = smoothstep(0.2, 0.9, storm);
    float grey = dot(color, vec3(0.3, 0.5, 0.2));
    color = mix(color, vec3(grey) * 0.7, overcast * 0.6);
  }

  vec3 sun = normalize(u_sun_dir.sun_dir.xyz);
  float c = dot(dir, sun);
  float disc = smoothstep(0.99985, 0.99995, c);
  // c^6 and c^64 by products: pow costs an exp2 and a log2 a pixel.
  float c1 = max(c, 0.0), c2 = c1 * c1, c4 = c2 * c2, c8 = c4 * c4, c16 = c8 * c8, c32 = c16 * c16;
  float c64 = c32 * c32;
  float halo = c64 * 0.35 + c4 * c2 * 0.08;
  vec3 sun_light = u_sun_col.sun_col.rgb;
  color += sun_light * (disc * 40.0 + halo);
  color += vec3(0.8, 0.85, 1.0) * u_sun_col.sun_col.w * 0.6;  // lightning
  // The colours are relative to the sky's luminance; the view's exposure scales them.
  o_color = vec4(color * kSkyLuminance * air * u_view.camera_position.w, 1.0);
}
