#version 450
// The atmosphere limb ("shaders/atmo_limb.wgsl"): a sphere around the planet's
// centre; the fragment stage works on the planet position of each point.
#include "view.glsl"
#include "mesh_inputs.glsl"

layout(location = 0) out vec3 v_world_position;

void main() {
  vec4 world = i_model * vec4(a_position, 1.0);
  v_world_position = world.xyz;
  gl_Position = u_view.view_proj * world;
}
