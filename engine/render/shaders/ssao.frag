#version 450
// Screen-space ambient occlusion from the depth buffer: view-space position
// and normal rebuilt from depth, a rotated hemisphere of samples per pixel.
#include "view.glsl"

layout(set = 1, binding = 0) uniform texture2D u_depth;
layout(set = 1, binding = 1) uniform sampler u_point;
layout(push_constant) uniform Push {
  vec4 params;  // samples, radius, intensity, object thickness
  vec4 texel;   // xy one pixel in uv
} u_push;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out float o_ao;

vec3 view_position(vec2 uv) {
  float depth = texture(sampler2D(u_depth, u_point), uv).r;
  vec4 ndc = vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
  vec4 v = u_view.inv_proj * ndc;
  return v.xyz / v.w;
}

void main() {
  // The centre of the depth buffer's pixel under this one (the occlusion may
  // be drawn at a smaller size, where v_uv falls between depth pixels).
  vec2 uv0 = (floor(v_uv / u_push.texel.xy) + 0.5) * u_push.texel.xy;
  float depth = texture(sampler2D(u_depth, u_point), uv0).r;
  if (depth <= 0.0) {  // sky: nothing to occlude
    o_ao = 1.0;
    return;
  }
  vec3 p = view_position(uv0);
  vec3 px = view_position(uv0 + vec2(u_push.texel.x, 0.0)) - p;
  vec3 py = view_position(uv0 + vec2(0.0, u_push.texel.y)) - p;
  vec3 n = normalize(cross(px, py));
  if (dot(n, -p) < 0.0) n = -n;
  // Interleaved gradient noise turns the kernel per pixel.
  float noise = fract(52.9829189 * fract(dot(gl_FragCoord.xy, vec2(0.06711056, 0.00583715))));
  vec3 t = normalize(abs(n.y) < 0.99 ? cross(n, vec3(0, 1, 0)) : cross(n, vec3(1, 0, 0)));
  vec3 b = cross(n, t);
  int count = int(u_push.params.x);
  float radius = u_push.params.y;
  float occlusion = 0.0;
  for (int i = 0; i < count; ++i) {
    float f = (float(i) + 0.5) / float(count);
    float angle = 2.39996323 * float(i) + noise * 6.2831853;
    float r = sqrt(f);
    vec3 k = vec3(r * cos(angle), r * sin(angle), sqrt(max(1.0 - f, 0.0)));
    vec3 q = p + (t * k.x + b * k.y + n * k.z) * radius * mix(0.2, 1.0, f * f);
    vec4 clip = u_view.proj * vec4(q, 1.0);
    vec2 uv = vec2(0.5 + 0.5 * clip.x / clip.w, 0.5 - 0.5 * clip.y / clip.w);
    if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) continue;
    float scene_z = view_position(uv).z;
    float in_range = 1.0 - smoothstep(0.0, 1.0, (scene_z - q.z - u_push.params.w) / max(radius, 1e-4));
    occlusion += (scene_z >= q.z + 0.02 * radius ? 1.0 : 0.0) * clamp(in_range, 0.0, 1.0);
  }
  o_ao = clamp(1.0 - u_push.params.z * occlusion / float(max(count, 1)), 0.0, 1.0);
}
