#version 450
// The terrain chunks: the standard vertex stage plus the absolute planet
// position (chunk vertices carry planet coordinates), which the fragment stage
// needs for its noise, fog and farm plots.
#include "view.glsl"
#include "mesh_inputs.glsl"

layout(location = 0) out vec3 v_world_position;
layout(location = 1) out vec3 v_world_normal;
layout(location = 2) out vec2 v_uv0;
layout(location = 3) out vec2 v_uv1;
layout(location = 4) out vec4 v_color;
layout(location = 5) out vec4 v_world_tangent;
layout(location = 6) out vec3 v_planet_position;

void main() {
  vec4 world = i_model * vec4(a_position, 1.0);
  mat3 normal_matrix = transpose(inverse(mat3(i_model)));
  v_world_position = world.xyz;
  v_world_normal = normalize(normal_matrix * a_normal);
  v_uv0 = a_uv0;
  v_uv1 = a_uv1;
  v_color = a_color;
  v_world_tangent = vec4(normalize(mat3(i_model) * a_tangent.xyz), a_tangent.w);
  v_planet_position = a_position;
  gl_Position = u_view.view_proj * world;
}
