#version 450
// Shadow casters with an alpha-masked standard material: texture coordinates go on to the cut-out test.
#include "mesh_inputs.glsl"

layout(push_constant) uniform Push { mat4 light_view_proj; } u_push;
layout(location = 2) out vec2 v_uv0;

void main() {
  v_uv0 = a_uv0;
  gl_Position = u_push.light_view_proj * (i_model * vec4(a_position, 1.0));
}
