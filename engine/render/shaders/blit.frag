#version 450
layout(set = 0, binding = 0) uniform texture2D u_source;
layout(set = 0, binding = 1) uniform sampler u_sampler;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

void main() { o_color = vec4(texture(sampler2D(u_source, u_sampler), v_uv).rgb, 1.0); }
