#version 450
#include "mesh_inputs.glsl"

layout(push_constant) uniform Push { mat4 light_view_proj; } u_push;

void main() { gl_Position = u_push.light_view_proj * (i_model * vec4(a_position, 1.0)); }
