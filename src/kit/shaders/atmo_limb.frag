#version 450
// The atmosphere limb ("shaders/atmo_limb.wgsl"): a thin blue glow where the
// line of sight grazes the shell, bright on the day side, added to the image.
#include "view.glsl"
#include "limb.glsl"

layout(std140, set = 1, binding = 0) readonly buffer Sun { vec4 sun; } u_sun;

layout(location = 0) in vec3 v_world_position;
layout(location = 0) out vec4 o_color;

void main() {
  vec3 planet = v_world_position + u_view.world_origin.xyz;
  vec3 n = normalize(planet);
  vec3 view_dir = normalize(v_world_position);
  float graze = 1.0 - abs(dot(n, view_dir));
  float g2 = graze * graze;
  float rim = g2 * g2 * g2;  // graze^6 by products: pow costs an exp2 and a log2 a pixel
  float day = clamp(dot(n, normalize(u_sun.sun.xyz)) * 2.0 + 0.3, 0.0, 1.0);
  vec3 color = vec3(0.35, 0.6, 1.0) * rim * day;
  o_color = vec4(color * kLimbLuminance * u_view.camera_position.w, 0.0);
}
