#version 450
// Bloom: 3x3 tent upsample, blended additively onto the next larger mip.
layout(set = 0, binding = 0) uniform texture2D u_source;
layout(set = 0, binding = 1) uniform sampler u_sampler;
layout(push_constant) uniform Push { vec4 texel; vec4 params; } u_push;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

vec3 s(vec2 o) { return texture(sampler2D(u_source, u_sampler), v_uv + o * u_push.texel.xy).rgb; }

void main() {
  vec3 r = s(vec2(0, 0)) * 4.0 + (s(vec2(-1, 0)) + s(vec2(1, 0)) + s(vec2(0, -1)) + s(vec2(0, 1))) * 2.0 +
           s(vec2(-1, -1)) + s(vec2(1, -1)) + s(vec2(-1, 1)) + s(vec2(1, 1));
  o_color = vec4(r / 16.0, 1.0);
}
