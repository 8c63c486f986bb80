#version 450
// Bloom composite and tone mapping: an analytic ACES fit (RRT + ODT,
// sRGB primaries) that maps the HDR image into 0..1 linear.
layout(set = 0, binding = 0) uniform texture2D u_source;
layout(set = 0, binding = 1) uniform sampler u_sampler;
layout(set = 0, binding = 2) uniform texture2D u_bloom;
layout(push_constant) uniform Push { vec4 bloom; } u_push;  // x weight, y on, z share of the image replaced
// The pipeline for frames with bloom has its read compiled in; the other not.
layout(constant_id = 0) const bool k_bloom = true;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

const mat3 ACES_IN = mat3(0.59719, 0.07600, 0.02840,
                          0.35458, 0.90834, 0.13383,
                          0.04823, 0.01566, 0.83777);
const mat3 ACES_OUT = mat3(1.60475, -0.10208, -0.00327,
                           -0.53108, 1.10813, -0.07276,
                           -0.07367, -0.00605, 1.07602);

vec3 rrt_odt_fit(vec3 v) {
  vec3 a = v * (v + 0.0245786) - 0.000090537;
  vec3 b = v * (0.983729 * v + 0.4329510) + 0.238081;
  return a / b;
}

void main() {
  vec4 src = texture(sampler2D(u_source, u_sampler), v_uv);
  vec3 hdr = max(src.rgb, vec3(0.0));
  if (k_bloom && u_push.bloom.y > 0.5) {
    hdr = hdr * (1.0 - u_push.bloom.z) + u_push.bloom.x * texture(sampler2D(u_bloom, u_sampler), v_uv).rgb;
  }
  vec3 c = ACES_OUT * rrt_odt_fit(ACES_IN * hdr);
  o_color = vec4(clamp(c, 0.0, 1.0), src.a);
}
