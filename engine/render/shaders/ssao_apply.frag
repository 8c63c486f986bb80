#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Darkens the HDR image by the ambient occlusion, smoothed over 4x4 pixels:
// the occlusion is half the frame's size, so four filtered reads one pixel
// off each diagonal cover that square. The image is read texel by texel.
layout(set = 0, binding = 0) uniform texture2D u_source;
layout(set = 0, binding = 1) uniform sampler u_sampler;
layout(set = 0, binding = 2) uniform texture2D u_ao;
layout(push_constant) uniform Push { vec4 texel; vec4 unused; } u_push;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

void main() {
  float ao = 0.0;
  for (int y = -1; y <= 1; y += 2) {
    for (int x = -1; x <= 1; x += 2) {
      ao += texture(sampler2D(u_ao, u_sampler), v_uv + vec2(x, y) * u_push.texel.xy).r;
    }
  }
  vec4 c = texelFetch(u_source, ivec2(gl_FragCoord.xy), 0);
  o_color = vec4(c.rgb * (ao / 4.0), c.a);
}
