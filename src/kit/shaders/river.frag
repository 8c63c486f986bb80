#version 450
// River ribbons ("shaders/river.wgsl"). Per vertex: colour = (tangent in
// octahedral form, feature weight, shore weight), uv0 = (surface offset,
// across: +-1 at the channel's edge, beyond it the widened bank), uv1 =
// (along the course, across in planet units). Depth colour, Fresnel and the
// shoreline always; ripples, foam and rapids scaled by quality.x.
#include "standard_shade.glsl"
#include "fog.glsl"
#include "planet_radius.glsl"

layout(std140, set = 1, binding = 101) readonly buffer Sun { vec4 sun_dir; } u_sun;
layout(std140, set = 1, binding = 102) readonly buffer Quality { vec4 quality; } u_quality;
layout(location = 0) out vec4 o_color;

// Whether ripples, foam and rapids are on (quality.x above 0); off, they are compiled out.
layout(constant_id = 102) const bool k_ripples = true;

vec3 octahedral_decode(vec2 e) {
  vec3 v = vec3(e, 1.0 - abs(e.x) - abs(e.y));
  if (v.z < 0.0) v.xy = (1.0 - abs(v.yx)) * vec2(v.x >= 0.0 ? 1.0 : -1.0, v.y >= 0.0 ? 1.0 : -1.0);
  return normalize(v);
}

void main() {
  PbrInput p = standard_input();
  vec3 up = normalize(v_world_normal);
  vec3 to_eye = normalize(-v_world_position);
  vec3 flow = octahedral_decode(v_color.xy * 2.0 - 1.0);
  float feature = v_color.z * 2.0 - 1.0;  // > 0 toward the river's end, < 0 at marks
  float shore = clamp(v_color.w, 0.0, 1.0);
  float across = abs(v_uv0.y);
  float along = v_uv1.x;
  float q = clamp(u_quality.quality.x, 0.0, 1.0);

  // Inside the channel (across below 1) water, deeper toward the middle;
  // beyond it the widened ribbon is wet bank fading toward the dry one.
  float channel = 1.0 - smoothstep(0.9, 1.05, across);
  float middle = 1.0 - smoothstep(0.0, 0.9, across);
  vec3 water = mix(vec3(0.05, 0.15, 0.15), vec3(0.012, 0.06, 0.08), middle);
  water = mix(water, vec3(0.06, 0.18, 0.19), 0.35 * shore);
  vec3 bank = mix(vec3(0.12, 0.11, 0.085), vec3(0.24, 0.21, 0.16), smoothstep(1.05, 1.7, across));
  vec3 color = mix(bank, water, channel);
  vec3 n = up;
  if (k_ripples && q > 0.0) {
    float t = u_view.fog_params.w;
    float ripple = sin(along * 9.0 - t * 3.0 + across * 2.0) * sin(along * 4.1 - t * 1.7);
    vec3 side = normalize(cross(up, flow) + vec3(1e-5));
    n = normalize(up + q * 0.06 * (flow * ripple + side * 0.4 * ripple) * channel);
    float rapids = max(-feature, 0.0);
    float shoreline = smoothstep(0.82, 0.97, across) * (1.0 - smoothstep(0.97, 1.06, across));
    float foam = q * channel * (rapids * (0.45 + 0.35 * ripple) + 0.25 * shoreline * (0.7 + 0.3 * ripple));
    color = mix(color, vec3(0.75, 0.78, 0.76), clamp(foam, 0.0, 0.7));
  }
  float m = 1.0 - clamp(dot(n, to_eye), 0.0, 1.0);
  float fresnel = m * m * m * m * m;  // products: pow costs an exp2 and a log2 a pixel
  color += fresnel * 0.15 * channel;
  p.normal = n;
  p.base_color = vec4(color, 1.0);
  vec4 lit = standard_output(p);
  vec3 planet = up * kPlanetRadius;
  lit.rgb = veil_with_fog(lit.rgb, fog_visibility(up, planet));
  o_color = vec4(lit.rgb, 1.0);
}
