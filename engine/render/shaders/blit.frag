#version 450
layout(set = 0, binding = 0) uniform texture2D u_source;
layout(set = 0, binding = 1) uniform sampler u_sampler;
// a.x > 0.5: keep the image's alpha (render targets), else write it opaque.
layout(push_constant) uniform Push {
  vec4 a;
  vec4 b;
} u_push;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

void main() {
  vec4 c = texture(sampler2D(u_source, u_sampler), v_uv);
  o_color = vec4(c.rgb, u_push.a.x > 0.5 ? c.a : 1.0);
}
