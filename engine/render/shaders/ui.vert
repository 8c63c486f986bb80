#version 450
// One quad per instance, two triangles from the vertex index. The quad's
// record goes to the fragment stage as flat inputs: read once a triangle there,
// not fetched again for every pixel.
#include "ui_quad.glsl"

layout(location = 0) out vec2 v_pos;
layout(location = 1) flat out uint v_gradient;
layout(location = 2) flat out vec4 v_rect;
layout(location = 3) flat out vec4 v_clip;
layout(location = 4) flat out vec4 v_color;
layout(location = 5) flat out vec4 v_uv;
layout(location = 6) flat out vec4 v_radius;
layout(location = 7) flat out vec4 v_border;
layout(location = 8) flat out vec2 v_tiles;

void main() {
  const vec2 corners[6] = vec2[](vec2(0, 0), vec2(1, 0), vec2(1, 1), vec2(0, 0), vec2(1, 1), vec2(0, 1));
  UiQuad q = quads[gl_InstanceIndex];
  vec2 p = mix(q.rect.xy, q.rect.zw, corners[gl_VertexIndex]);
  v_pos = p;
  v_gradient = q.gradient;
  v_rect = q.rect;
  v_clip = q.clip;
  v_color = q.color;
  v_uv = q.uv;
  v_radius = q.radius;
  v_border = q.border;
  v_tiles = q.tiles;
  gl_Position = vec4(p / push.viewport * 2.0 - 1.0, 0.0, 1.0);
}
