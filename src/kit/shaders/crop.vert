#version 450
// Crops: the tops of the cards bend with the wind (in the field's frame),
// less for stiff plants, with gusts running across the field.
#include "view.glsl"
#include "mesh_inputs.glsl"
#include "crop_bindings.glsl"

layout(location = 0) out vec3 v_world_position;
layout(location = 1) out vec3 v_world_normal;
layout(location = 2) out vec2 v_uv0;
layout(location = 3) out vec2 v_uv1;
layout(location = 4) out vec4 v_color;

void main() {
  vec3 p = a_position;
  float top = a_uv1.y;
  vec3 root = p - a_tangent.xyz - vec3(0.0, top * a_color.a, 0.0);
  float t = u_view.fog_params.w;
  float gust = 0.6 + 0.4 * sin(t * 1.9 + u_young.young.w * (root.x + root.z) + a_uv1.x * 6.28);
  float bend = top * (1.0 - clamp(u_crop.crop.x, 0.0, 1.0)) * u_wind.wind.w * a_color.a * 0.6 * gust;
  p.xz += normalize(u_wind.wind.xz + vec2(1e-6, 0.0)) * bend;
  vec4 world = i_model * vec4(p, 1.0);
  v_world_position = world.xyz;
  v_world_normal = normalize(mat3(i_model) * vec3(0.0, 1.0, 0.0));
  v_uv0 = a_uv0;
  v_uv1 = a_uv1;
  v_color = a_color;
  gl_Position = u_view.view_proj * world;
}
