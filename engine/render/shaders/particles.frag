#version 450
layout(set = 1, binding = 1) uniform texture2D u_texture;
layout(set = 1, binding = 2) uniform sampler u_sampler;

layout(location = 0) in vec2 v_uv;
layout(location = 1) in vec4 v_color;
layout(location = 0) out vec4 o_color;

void main() { o_color = v_color * texture(sampler2D(u_texture, u_sampler), v_uv); }
