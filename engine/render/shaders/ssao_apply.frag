#version 450
// Darkens the HDR image by the ambient occlusion, smoothed over 4x4 pixels.
layout(set = 0, binding = 0) uniform texture2D u_source;
layout(set = 0, binding = 1) uniform sampler u_sampler;
layout(set = 0, binding = 2) uniform texture2D u_ao;
layout(push_constant) uniform Push { vec4 texel; vec4 unused; } u_push;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

void main() {
  float ao = 0.0;
  for (int y = -2; y < 2; ++y) {
    for (int x = -2; x < 2; ++x) {
      ao += texture(sampler2D(u_ao, u_sampler), v_uv + (vec2(x, y) + 0.5) * u_push.texel.xy).r;
    }
  }
  vec4 c = texture(sampler2D(u_source, u_sampler), v_uv);
  o_color = vec4(c.rgb * (ao / 16.0), c.a);
}
