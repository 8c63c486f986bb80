#version 450
// A custom material whose bindings are sparse: 0, 5, 9, 12.
layout(std140, set = 1, binding = 0) readonly buffer A { vec4 color; } u_a;
layout(std140, set = 1, binding = 5) readonly buffer B { vec4 scale; } u_b;
layout(set = 1, binding = 9) uniform texture2D u_tex;
layout(set = 1, binding = 12) uniform sampler u_smp;
layout(location = 2) in vec2 v_uv0;
layout(location = 0) out vec4 o_color;

void main() { o_color = vec4(u_a.color.rgb + u_b.scale.rgb * texture(sampler2D(u_tex, u_smp), v_uv0).rgb, 1.0); }
