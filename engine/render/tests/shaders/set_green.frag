#version 450
// After tone mapping: replaces the green channel with a fixed value.
layout(set = 0, binding = 0) uniform texture2D u_source;
layout(set = 0, binding = 1) uniform sampler u_sampler;
layout(std140, set = 0, binding = 2) readonly buffer Green { vec4 green; } u_green;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

void main() {
  vec4 c = texture(sampler2D(u_source, u_sampler), v_uv);
  o_color = vec4(c.r, u_green.green.x, c.b, c.a);
}
