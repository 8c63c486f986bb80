#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Bloom composite and tone mapping (tone_map.glsl) into 0..1 linear. The
// image is read texel by texel (the pass covers it pixel for pixel); the
// smaller bloom image through the filter.
#include "tone_map.glsl"
layout(set = 0, binding = 0) uniform texture2D u_source;
layout(set = 0, binding = 1) uniform sampler u_sampler;
layout(set = 0, binding = 2) uniform texture2D u_bloom;
layout(push_constant) uniform Push { vec4 bloom; } u_push;  // x weight, y on, z share of the image replaced
// The pipeline for frames with bloom has its read compiled in; the other not.
layout(constant_id = 0) const bool k_bloom = true;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

void main() {
  vec4 src = texelFetch(u_source, ivec2(gl_FragCoord.xy), 0);
  vec3 hdr = max(src.rgb, vec3(0.0));
  if (k_bloom && u_push.bloom.y > 0.5) {
    hdr = hdr * (1.0 - u_push.bloom.z) + u_push.bloom.x * texture(sampler2D(u_bloom, u_sampler), v_uv).rgb;
  }
  o_color = vec4(tone_map(hdr), src.a);
}
