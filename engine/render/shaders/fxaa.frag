#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Fast approximate anti-aliasing on the tone-mapped image (luma edges, one
// directional blur along the edge). The pixel and its four diagonal
// neighbours are read whole (texelFetch): a filtered read at a texel's centre
// gives the same value at several times the cost on a CPU device.
layout(set = 0, binding = 0) uniform texture2D u_source;
layout(set = 0, binding = 1) uniform sampler u_sampler;
layout(push_constant) uniform Push {
  vec4 texel;   // xy one pixel in uv
  vec4 params;  // edge threshold, minimum edge threshold
} u_push;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
vec4 s(vec2 uv) { return texture(sampler2D(u_source, u_sampler), uv); }
// The texel `o` pixels from this one, clamped to the image as the sampler would.
vec4 at(ivec2 o) {
  ivec2 last = textureSize(u_source, 0) - 1;
  return texelFetch(u_source, clamp(ivec2(gl_FragCoord.xy) + o, ivec2(0), last), 0);
}

void main() {
  vec2 t = u_push.texel.xy;
  vec4 m = at(ivec2(0));
  float l_nw = luma(at(ivec2(-1, -1)).rgb);
  float l_ne = luma(at(ivec2(1, -1)).rgb);
  float l_sw = luma(at(ivec2(-1, 1)).rgb);
  float l_se = luma(at(ivec2(1, 1)).rgb);
  float l_m = luma(m.rgb);
  float l_min = min(l_m, min(min(l_nw, l_ne), min(l_sw, l_se)));
  float l_max = max(l_m, max(max(l_nw, l_ne), max(l_sw, l_se)));
  if (l_max - l_min < max(u_push.params.y, l_max * u_push.params.x)) {
    o_color = m;
    return;
  }
  vec2 dir = vec2(-((l_nw + l_ne) - (l_sw + l_se)), (l_nw + l_sw) - (l_ne + l_se));
  float reduce = max((l_nw + l_ne + l_sw + l_se) * 0.03125, 1.0 / 128.0);
  float rcp_min = 1.0 / (min(abs(dir.x), abs(dir.y)) + reduce);
  dir = clamp(dir * rcp_min, vec2(-8.0), vec2(8.0)) * t;
  vec3 a = 0.5 * (s(v_uv + dir * (1.0 / 3.0 - 0.5)).rgb + s(v_uv + dir * (2.0 / 3.0 - 0.5)).rgb);
  vec3 b = a * 0.5 + 0.25 * (s(v_uv - dir * 0.5).rgb + s(v_uv + dir * 0.5).rgb);
  float l_b = luma(b);
  o_color = vec4((l_b < l_min || l_b > l_max) ? a : b, m.a);
}
