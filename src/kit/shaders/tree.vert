#version 450
// Trees: full models sway their foliage with the wind (weight in uv1.y, leaf
// factor in the colour's alpha); impostor cards (colour red 0) sway their top
// edge (uv1.y 1) and carry their impostor layer in uv1.x.
#include "view.glsl"
#include "mesh_inputs.glsl"
#include "tree_bindings.glsl"

layout(location = 0) out vec3 v_world_position;
layout(location = 1) out vec3 v_world_normal;
layout(location = 2) out vec2 v_uv0;
layout(location = 3) out vec2 v_uv1;
layout(location = 4) out vec4 v_color;

void main() {
  vec4 world = i_model * vec4(a_position, 1.0);
  bool card = a_color.r < 0.5;
  float weight = card ? a_uv1.y * a_color.g : a_uv1.y * a_color.a;
  float height = length(i_model[1].xyz);
  vec3 planet = u_view.world_origin.xyz + vec3(i_model[3]);
  float phase = dot(planet, vec3(0.37, 0.11, 0.23));
  float t = u_view.fog_params.w;
  float gust = sin(t * 1.7 + phase) * 0.7 + sin(t * 3.1 + phase * 1.3) * 0.3;
  vec3 wind = u_wind.wind.xyz * u_wind.wind.w * u_lod.lod.z;
  world.xyz += wind * (weight * height * 0.12 * (0.6 + 0.4 * gust));
  v_world_position = world.xyz;
  v_world_normal = normalize(transpose(inverse(mat3(i_model))) * a_normal);
  v_uv0 = a_uv0;
  v_uv1 = a_uv1;
  v_color = a_color;
  gl_Position = u_view.view_proj * world;
}
