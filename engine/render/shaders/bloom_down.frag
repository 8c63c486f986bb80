#version 450
// Bloom: 13-tap downsample; the first pass also applies the soft threshold.
layout(set = 0, binding = 0) uniform texture2D u_source;
layout(set = 0, binding = 1) uniform sampler u_sampler;
layout(push_constant) uniform Push {
  vec4 texel;   // xy one source texel in uv
  vec4 params;  // threshold, softness, first pass
} u_push;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

vec3 s(vec2 o) { return texture(sampler2D(u_source, u_sampler), v_uv + o * u_push.texel.xy).rgb; }

vec3 soft_threshold(vec3 c) {
  float t = u_push.params.x;
  float knee = t * u_push.params.y;
  float br = max(c.r, max(c.g, c.b));
  float soft = clamp(br - t + knee, 0.0, 2.0 * knee);
  soft = soft * soft / (4.0 * knee + 1e-5);
  float contrib = max(soft, br - t) / max(br, 1e-5);
  return c * contrib;
}

void main() {
  vec3 a = s(vec2(-2, -2)), b = s(vec2(0, -2)), c = s(vec2(2, -2));
  vec3 d = s(vec2(-1, -1)), e = s(vec2(1, -1));
  vec3 f = s(vec2(-2, 0)), g = s(vec2(0, 0)), h = s(vec2(2, 0));
  vec3 i = s(vec2(-1, 1)), j = s(vec2(1, 1));
  vec3 k = s(vec2(-2, 2)), l = s(vec2(0, 2)), m = s(vec2(2, 2));
  vec3 r = (d + e + i + j) * 0.125 + g * 0.125 + (a + c + k + m) * 0.03125 + (b + f + h + l) * 0.0625;
  if (u_push.params.z > 0.5 && u_push.params.x > 0.0) r = soft_threshold(r);
  o_color = vec4(r, 1.0);
}
