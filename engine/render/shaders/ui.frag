#version 450
// Rounded boxes, borders, radial gradients, images (stretched or tiled) and
// glyph coverage; straight alpha, blended over the frame.
#include "ui_quad.glsl"

layout(set = 1, binding = 0) uniform sampler2D u_texture;

// The kind of every quad of the draw (UiQuadKind): each kind's pipeline has only its own code.
layout(constant_id = 0) const uint k_kind = 0u;

layout(location = 0) in vec2 v_pos;
layout(location = 1) flat in uint v_gradient;
layout(location = 2) flat in vec4 v_rect;
layout(location = 3) flat in vec4 v_clip;
layout(location = 4) flat in vec4 v_color;
layout(location = 5) flat in vec4 v_uv;
layout(location = 6) flat in vec4 v_radius;
layout(location = 7) flat in vec4 v_border;
layout(location = 8) flat in vec2 v_tiles;
layout(location = 0) out vec4 o_color;

// Signed distance to a rounded box of half size `half_size` centred at 0; the
// radius is the one of the corner in p's quadrant.
float rounded_box(vec2 p, vec2 half_size, vec4 r) {
  float radius = p.x < 0.0 ? (p.y < 0.0 ? r.x : r.w) : (p.y < 0.0 ? r.y : r.z);
  radius = min(radius, min(half_size.x, half_size.y));
  vec2 q = abs(p) - half_size + radius;
  return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - radius;
}

// Read from the buffer where needed: a local copy of the record would load
// all of its stops for every pixel.
vec4 gradient_color(uint gi, float d) {
  int n = int(gradients[gi].center.w);
  if (n <= 0) return vec4(0.0);
  if (d <= gradients[gi].stops[0].x) return gradients[gi].colors[0];
  for (int i = 0; i + 1 < n; ++i) {
    vec2 sa = gradients[gi].stops[i].xy;
    float b = gradients[gi].stops[i + 1].x;
    if (d <= b) {
      float t = b > sa.x ? (d - sa.x) / (b - sa.x) : 1.0;
      // The hint moves the half-way point: t^(log 0.5 / log hint), the exponent made once per stop.
      t = pow(t, sa.y);
      vec4 a0 = gradients[gi].colors[i], a1 = gradients[gi].colors[i + 1];
      vec4 c = mix(vec4(a0.rgb * a0.a, a0.a), vec4(a1.rgb * a1.a, a1.a), t);
      return c.a > 0.0 ? vec4(c.rgb / c.a, c.a) : vec4(0.0);
    }
  }
  return gradients[gi].colors[n - 1];
}

void main() {
  if (v_pos.x < v_clip.x || v_pos.y < v_clip.y || v_pos.x >= v_clip.z || v_pos.y >= v_clip.w) discard;
  vec2 size = v_rect.zw - v_rect.xy;
  vec2 centre = (v_rect.xy + v_rect.zw) * 0.5;
  float d = rounded_box(v_pos - centre, size * 0.5, v_radius);
  float coverage = clamp(0.5 - d, 0.0, 1.0);
  vec4 color = v_color;
  if (k_kind == 1u) {
    // The ring between the outer edge and the inner (padding) edge.
    vec2 inner_min = v_rect.xy + v_border.xz;
    vec2 inner_max = v_rect.zw - v_border.yw;
    vec2 inner_half = max((inner_max - inner_min) * 0.5, vec2(0.0));
    vec4 inner_r = max(v_radius - vec4(max(v_border.x, v_border.z), max(v_border.y, v_border.z),
                                       max(v_border.y, v_border.w), max(v_border.x, v_border.w)), 0.0);
    float di = rounded_box(v_pos - (inner_min + inner_max) * 0.5, inner_half, inner_r);
    coverage *= clamp(0.5 + di, 0.0, 1.0);
  } else if (k_kind == 2u) {
    color = gradient_color(v_gradient, length(v_pos - gradients[v_gradient].center.xy));
  } else if (k_kind >= 3u) {
    vec2 local = (v_pos - v_rect.xy) / size * v_tiles;
    vec2 tile = min(floor(local), ceil(v_tiles) - 1.0);
    vec2 f = local - tile;
    vec2 uv = mix(v_uv.xy, v_uv.zw, f);
    // Gradients from the unwrapped coordinate, so tile seams do not pick a tiny mip.
    vec2 grad_scale = (v_uv.zw - v_uv.xy);
    vec4 texel = textureGrad(u_texture, uv, dFdx(local) * grad_scale, dFdy(local) * grad_scale);
    if (k_kind == 4u) {
      color.a *= texel.r;
    } else {
      color *= texel;
    }
  }
  o_color = vec4(color.rgb, color.a * coverage);
}
