#version 450
// The sky dome ("shaders/sky.wgsl"): a sphere around the eye; the fragment
// stage needs only the direction it is seen in.
#include "view.glsl"
#include "mesh_inputs.glsl"

layout(location = 0) out vec3 v_dir;

void main() {
  vec4 world = i_model * vec4(a_position, 1.0);
  v_dir = world.xyz;
  gl_Position = u_view.view_proj * world;
}
