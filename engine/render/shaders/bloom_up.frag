#version 450
// Bloom: 3x3 tent upsample, blended onto the next larger mip as premultiplied
// colour (weight x glow; alpha the share of the larger mip it replaces).
layout(set = 0, binding = 0) uniform texture2D u_source;
layout(set = 0, binding = 1) uniform sampler u_sampler;
layout(push_constant) uniform Push {
  vec4 texel;   // xy one source texel in uv
  vec4 params;  // weight, replaced share, scale x, scale y
} u_push;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

vec3 s(vec2 o) { return texture(sampler2D(u_source, u_sampler), v_uv + o * u_push.texel.xy * u_push.params.zw).rgb; }

void main() {
  vec3 r = s(vec2(0, 0)) * 4.0 + (s(vec2(-1, 0)) + s(vec2(1, 0)) + s(vec2(0, -1)) + s(vec2(0, 1))) * 2.0 +
           s(vec2(-1, -1)) + s(vec2(1, -1)) + s(vec2(-1, 1)) + s(vec2(1, 1));
  o_color = vec4(r / 16.0 * u_push.params.x, u_push.params.y);
}
