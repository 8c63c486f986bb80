#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Temporal anti-aliasing: the jittered frame blended into the history of past
// frames, reprojected through the camera's motion and clamped to the current
// neighbourhood so that moving objects leave no trails.
#include "view.glsl"

layout(set = 1, binding = 0) uniform texture2D u_current;
layout(set = 1, binding = 1) uniform sampler u_linear;
layout(set = 1, binding = 2) uniform texture2D u_history;
layout(set = 1, binding = 3) uniform texture2D u_depth;
layout(push_constant) uniform Push {
  vec4 params;  // blend weight of the current frame, history valid
  vec4 texel;
} u_push;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

// Blending happens on a compressed range, so that a few very bright pixels do
// not decide an edge alone (a reversible tone curve).
vec3 compress(vec3 c) { return c / (1.0 + max(c.r, max(c.g, c.b))); }
vec3 expand(vec3 c) { return c / max(1.0 - max(c.r, max(c.g, c.b)), 1e-4); }

void main() {
  vec4 current = texture(sampler2D(u_current, u_linear), v_uv);
  vec3 now = compress(current.rgb);
  vec3 lo = now, hi = now;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      vec3 c = compress(texture(sampler2D(u_current, u_linear), v_uv + vec2(x, y) * u_push.texel.xy).rgb);
      lo = min(lo, c);
      hi = max(hi, c);
    }
  }
  // Where was this surface last frame? Far plane pixels reproject by rotation only.
  ivec2 size = textureSize(u_depth, 0);
  float depth = max(texelFetch(u_depth, clamp(ivec2(v_uv * vec2(size)), ivec2(0), size - 1), 0).r, 1e-7);
  vec4 world = u_view.inv_view_proj * vec4(v_uv.x * 2.0 - 1.0, 1.0 - v_uv.y * 2.0, depth, 1.0);
  vec4 prev = u_view.prev_view_proj * world;
  vec2 prev_uv = vec2(0.5 + 0.5 * prev.x / prev.w, 0.5 - 0.5 * prev.y / prev.w);
  // Without a history (the flag is off) the frame passes as it is. The flag is
  // weighed in, not branched on: a branch on a push constant alone makes
  // lavapipe compile the shader again at every bind.
  float keep = step(0.5, u_push.params.y);
  if (prev.w <= 0.0 || any(lessThan(prev_uv, vec2(0.0))) || any(greaterThan(prev_uv, vec2(1.0)))) keep = 0.0;
  vec3 history = clamp(compress(texture(sampler2D(u_history, u_linear), clamp(prev_uv, 0.0, 1.0)).rgb), lo, hi);
  vec4 blended = vec4(expand(mix(history, now, u_push.params.x)), current.a);
  o_color = keep > 0.5 ? blended : current;  // a select: an unset history may hold anything
}
