#version 450
// The finished image into the output; with k_tone_map it is tone-mapped on
// the way (tone_map.glsl), for frames with nothing between the two.
#include "tone_map.glsl"
layout(set = 0, binding = 0) uniform texture2D u_source;
layout(set = 0, binding = 1) uniform sampler u_sampler;
// a.x > 0.5: keep the image's alpha (render targets), else write it opaque.
layout(push_constant) uniform Push {
  vec4 a;
  vec4 b;
} u_push;
layout(constant_id = 0) const bool k_tone_map = false;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

void main() {
  vec4 c = texture(sampler2D(u_source, u_sampler), v_uv);
  vec3 rgb = k_tone_map ? tone_map(max(c.rgb, vec3(0.0))) : c.rgb;
  o_color = vec4(rgb, u_push.a.x > 0.5 ? c.a : 1.0);
}
