#version 450
// The standard vertex stage that also hands the shading's parameters on flat.
#define QUARN_WRITES_STANDARD_FLAT
#include "view.glsl"
#include "standard_bindings.glsl"
#include "mesh_inputs.glsl"
#include "standard_flat.glsl"

layout(location = 0) out vec3 v_world_position;
layout(location = 1) out vec3 v_world_normal;
layout(location = 2) out vec2 v_uv0;
layout(location = 3) out vec2 v_uv1;
layout(location = 4) out vec4 v_color;
layout(location = 5) out vec4 v_world_tangent;

void main() {
  vec4 world = i_model * vec4(a_position, 1.0);
  v_world_position = world.xyz;
  v_world_normal = normalize(transpose(inverse(mat3(i_model))) * a_normal);
  v_uv0 = a_uv0;
  v_uv1 = a_uv1;
  v_color = a_color;
  v_world_tangent = vec4(normalize(mat3(i_model) * a_tangent.xyz), a_tangent.w);
  write_standard_flat();
  gl_Position = u_view.view_proj * world;
}
