#version 450
// Dear ImGui's vertices, read by index from the frame's vertex buffer.
struct GuiVertex {
  vec2 pos;  // output pixels
  vec2 uv;
  uint color;  // RGBA8, sRGB-encoded (ImGui's colours)
};
layout(std430, set = 0, binding = 0) readonly buffer Vertices { GuiVertex vertices[]; };
layout(push_constant) uniform Push { vec2 viewport; } push;

layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec4 v_color;

float to_linear(float c) { return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4); }

void main() {
  GuiVertex v = vertices[gl_VertexIndex];
  vec4 c = unpackUnorm4x8(v.color);
  v_color = vec4(to_linear(c.r), to_linear(c.g), to_linear(c.b), c.a);
  v_uv = v.uv;
  gl_Position = vec4(v.pos / push.viewport * 2.0 - 1.0, 0.0, 1.0);
}
