#version 450
// The rain rig ("shaders/rain.wgsl"): each drop's four corners sit at one
// point; here they are spread into a streak that falls, leans with the wind
// and faces the camera. rain = (amount, wind factor, fall speed 26, streak
// length 0.55), wind = (direction, 0).
#include "view.glsl"
#include "mesh_inputs.glsl"

layout(std140, set = 1, binding = 0) readonly buffer Rain { vec4 rain; } u_rain;
layout(std140, set = 1, binding = 1) readonly buffer Wind { vec4 wind; } u_wind;

layout(location = 0) out vec2 v_uv;
layout(location = 1) out float v_keep;

void main() {
  vec3 eye_planet = u_view.world_origin.xyz;
  vec3 up = length(eye_planet) > 0.0 ? normalize(eye_planet) : vec3(0.0, 1.0, 0.0);
  float t = u_view.fog_params.w;
  vec3 rig = (i_model * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
  // Fall through the 34-unit box, wrapping, so the drops stream past the eye.
  vec3 p = a_position;
  float fall = mod(dot(p, up) + 17.0 - t * u_rain.rain.z, 34.0) - 17.0;
  p = p - up * dot(p, up) + up * fall;
  vec3 wind = u_wind.wind.xyz * u_rain.rain.y * 12.0;
  p += wind * (fall / 17.0);
  vec3 world = rig + p;
  vec3 streak = normalize(-up * u_rain.rain.z + wind) * u_rain.rain.w;
  vec3 side = normalize(cross(streak, world + vec3(1e-4))) * 0.02;
  // Fewer drops in light rain: a drop shows when its hash is under the amount.
  v_keep = step(fract(sin(float(gl_VertexIndex / 4) * 12.9898) * 43758.547), u_rain.rain.x);
  world += (a_uv0.x - 0.5) * side * 2.0 + a_uv0.y * streak;
  v_uv = a_uv0;
  gl_Position = u_view.view_proj * vec4(world, 1.0);
}
