// Physically based shading shared by the standard material and its extensions.
#ifndef QUARN_PBR_GLSL
#define QUARN_PBR_GLSL
#include "view.glsl"

const float PI = 3.14159265358979;

// Set by the renderer for each frame's lights: a frame without a sun shadow
// (or without point-light shadows) draws with the lookups compiled out, one
// with a single directional light (or no point light) without the loop over
// the others.
layout(constant_id = 0) const bool k_sun_shadows = true;
layout(constant_id = 1) const bool k_point_shadows = true;
layout(constant_id = 3) const bool k_more_suns = true;
layout(constant_id = 4) const bool k_point_lights = true;

struct PbrInput {
  vec3 world_position;
  vec3 normal;  // unit, facing the viewer side being shaded
  vec4 base_color;
  vec3 emissive;
  float metallic;
  float perceptual_roughness;
  float reflectance;
};

float d_ggx(float roughness, float n_dot_h) {
  float a = n_dot_h * roughness;
  float k = roughness / max(1.0 - n_dot_h * n_dot_h + a * a, 1e-7);
  return k * k / PI;
}

float v_smith_ggx(float roughness, float n_dot_v, float n_dot_l) {
  float a2 = roughness * roughness;
  float lv = n_dot_l * sqrt((n_dot_v - a2 * n_dot_v) * n_dot_v + a2);
  float ll = n_dot_v * sqrt((n_dot_l - a2 * n_dot_l) * n_dot_l + a2);
  return 0.5 / max(lv + ll, 1e-7);
}

// (1 - v.h)^5 by products: llvmpipe makes pow an exp2 and a log2 for every pixel.
vec3 f_schlick(vec3 f0, float v_dot_h) {
  float m = 1.0 - v_dot_h;
  float m2 = m * m;
  return f0 + (1.0 - f0) * (m2 * m2 * m);
}

vec3 env_brdf_approx(vec3 f0, float perceptual_roughness, float n_dot_v) {
  const vec4 c0 = vec4(-1.0, -0.0275, -0.572, 0.022);
  const vec4 c1 = vec4(1.0, 0.0425, 1.04, -0.04);
  vec4 r = perceptual_roughness * c0 + c1;
  float a004 = min(r.x * r.x, exp2(-9.28 * n_dot_v)) * r.x + r.y;
  vec2 ab = vec2(-1.04, 1.04) * a004 + r.zw;
  return f0 * ab.x + ab.y;
}

float sun_shadow(vec3 world_position, vec3 normal, vec3 to_light) {
  uint cascades = u_lights.counts.z;
  if (cascades == 0u) return 1.0;
  float depth = -(u_view.view * vec4(world_position, 1.0)).z;
  uint c = 0u;
  while (c < cascades && depth > u_lights.cascade_far[c]) c++;
  if (c >= cascades) return 1.0;
  vec3 p = world_position + normal * (u_lights.shadow_params.y * u_lights.cascade_texel[c]) +
           to_light * u_lights.shadow_params.x;
  vec4 clip = u_lights.cascade_view_proj[c] * vec4(p, 1.0);
  vec3 ndc = clip.xyz / clip.w;
  vec2 uv = vec2(0.5 + 0.5 * ndc.x, 0.5 - 0.5 * ndc.y);
  if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))) || ndc.z > 1.0) return 1.0;
  if (u_lights.counts.w == 0u) return texture(u_shadow_map, vec4(uv, float(c), ndc.z));
  // Gaussian: 3x3 hardware-filtered taps with binomial weights.
  float texel = 1.0 / u_lights.shadow_params.w;
  float sum = 0.0;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      float w = (x == 0 ? 2.0 : 1.0) * (y == 0 ? 2.0 : 1.0);
      sum += w * texture(u_shadow_map, vec4(uv + vec2(x, y) * 1.5 * texel, float(c), ndc.z));
    }
  }
  return sum / 16.0;
}

float point_shadow(uint light, vec3 world_position, vec3 normal) {
  int slot = int(u_lights.points[light].color_intensity.w);
  if (slot < 0) return 1.0;
  vec3 d = world_position - u_lights.points[light].position_range.xyz;
  vec3 a = abs(d);
  int face = a.x >= a.y && a.x >= a.z ? (d.x > 0.0 ? 0 : 1) : a.y >= a.z ? (d.y > 0.0 ? 2 : 3) : (d.z > 0.0 ? 4 : 5);
  vec4 params = u_lights.point_shadow_params[slot];
  float texel = 2.0 * max(a.x, max(a.y, a.z)) / params.z;  // a 90 degree face
  vec3 p = world_position + normal * (params.y * texel) - normalize(d) * params.x;
  vec4 clip = u_lights.point_view_proj[slot * 6 + face] * vec4(p, 1.0);
  vec3 ndc = clip.xyz / clip.w;
  vec2 uv = vec2(0.5 + 0.5 * ndc.x, 0.5 - 0.5 * ndc.y);
  if (ndc.z > 1.0) return 1.0;
  return texture(u_point_shadow_map, vec4(clamp(uv, 0.0, 1.0), float(slot * 6 + face), ndc.z));
}

vec3 shade_light(PbrInput p, vec3 diffuse_color, vec3 f0, float roughness, vec3 n, vec3 v,
                 vec3 l, vec3 radiance) {
  float n_dot_l = clamp(dot(n, l), 0.0, 1.0);
  if (n_dot_l <= 0.0) return vec3(0.0);
  vec3 h = normalize(l + v);
  float n_dot_v = max(dot(n, v), 1e-4);
  float n_dot_h = clamp(dot(n, h), 0.0, 1.0);
  float v_dot_h = clamp(dot(v, h), 0.0, 1.0);
  vec3 f = f_schlick(f0, v_dot_h);
  vec3 specular = d_ggx(roughness, n_dot_h) * v_smith_ggx(roughness, n_dot_v, n_dot_l) * f;
  vec3 diffuse = diffuse_color / PI;
  return (diffuse + specular) * radiance * n_dot_l;
}

// Directional light i, with the sun's shadow when it is the shadowed one.
vec3 directional_light(PbrInput p, uint i, vec3 diffuse_color, vec3 f0, float roughness, vec3 n, vec3 v,
                       float exposure) {
  vec3 l = u_lights.directional[i].to_light.xyz;
  vec3 radiance = u_lights.directional[i].color.rgb * exposure;
  if (k_sun_shadows && int(i) == int(u_lights.shadow_params.z)) radiance *= sun_shadow(p.world_position, n, l);
  return shade_light(p, diffuse_color, f0, roughness, n, v, l, radiance);
}

// Lit colour in the HDR image's units (light values times the camera exposure).
vec3 pbr_lighting(PbrInput p) {
  float exposure = u_view.camera_position.w;
  vec3 n = normalize(p.normal);
  vec3 v = normalize(u_view.camera_position.xyz - p.world_position);
  float perceptual = clamp(p.perceptual_roughness, 0.089, 1.0);
  float roughness = perceptual * perceptual;
  vec3 f0 = 0.16 * p.reflectance * p.reflectance * (1.0 - p.metallic) + p.base_color.rgb * p.metallic;
  vec3 diffuse_color = p.base_color.rgb * (1.0 - p.metallic);
  vec3 color = vec3(0.0);
  // The first directional light (the sun) outside the loop: llvmpipe runs a
  // loop's whole body at least once, so the loops are compiled in only for
  // frames that have further lights.
  uint suns = u_lights.counts.x;
  if (suns > 0u) color += directional_light(p, 0u, diffuse_color, f0, roughness, n, v, exposure);
  if (k_more_suns) {
    for (uint i = 1u; i < suns; ++i) color += directional_light(p, i, diffuse_color, f0, roughness, n, v, exposure);
  }
  if (k_point_lights) {
    for (uint i = 0u; i < u_lights.counts.y; ++i) {
      vec3 to = u_lights.points[i].position_range.xyz - p.world_position;
      float d2 = max(dot(to, to), 1e-4);
      float range = u_lights.points[i].position_range.w;
      float falloff = clamp(1.0 - (d2 * d2) / (range * range * range * range), 0.0, 1.0);
      vec3 radiance = u_lights.points[i].color_intensity.rgb * exposure * falloff * falloff / d2;
      if (k_point_shadows) radiance *= point_shadow(i, p.world_position, n);
      color += shade_light(p, diffuse_color, f0, roughness, n, v, to * inversesqrt(d2), radiance);
    }
  }
  float n_dot_v = max(dot(n, v), 1e-4);
  vec3 ambient = u_lights.ambient.rgb * exposure;
  color += (diffuse_color + env_brdf_approx(f0, perceptual, n_dot_v)) * ambient;
  return color + p.emissive;  // emissive values go to the HDR image as they are
}

vec3 apply_fog(vec3 color, vec3 world_position) {
  if (u_view.fog_params.z < 0.5) return color;
  float d = distance(world_position, u_view.camera_position.xyz);
  float f = clamp((d - u_view.fog_params.x) / max(u_view.fog_params.y - u_view.fog_params.x, 1e-4), 0.0, 1.0);
  return mix(color, u_view.fog_color.rgb, f * u_view.fog_color.a);
}

#endif
