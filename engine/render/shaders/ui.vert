#version 450
// One quad per instance, two triangles from the vertex index.
#include "ui_quad.glsl"

layout(location = 0) out vec2 v_pos;
layout(location = 1) flat out uint v_quad;

void main() {
  const vec2 corners[6] = vec2[](vec2(0, 0), vec2(1, 0), vec2(1, 1), vec2(0, 0), vec2(1, 1), vec2(0, 1));
  UiQuad q = quads[gl_InstanceIndex];
  vec2 p = mix(q.rect.xy, q.rect.zw, corners[gl_VertexIndex]);
  v_pos = p;
  v_quad = gl_InstanceIndex;
  gl_Position = vec4(p / push.viewport * 2.0 - 1.0, 0.0, 1.0);
}
