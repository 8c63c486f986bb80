#version 450
// The rain rig ("shaders/rain.wgsl"): pale translucent streaks.
#include "view.glsl"

layout(location = 0) in vec2 v_uv;
layout(location = 1) in float v_keep;
layout(location = 0) out vec4 o_color;

void main() {
  if (v_keep < 0.5) discard;
  float across = 1.0 - abs(v_uv.x * 2.0 - 1.0);
  float alpha = across * smoothstep(0.0, 0.3, v_uv.y) * 0.45;
  o_color = vec4(vec3(0.75, 0.8, 0.88) * 1500.0 * u_view.camera_position.w, alpha);
}
