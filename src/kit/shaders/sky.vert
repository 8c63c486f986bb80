#version 450
// The sky dome ("shaders/sky.wgsl"): a sphere around the eye; the fragment
// stage needs only the direction it is seen in. Above the air the dome shows
// nothing: every vertex goes to one point outside the view, so that no pixel
// is rasterised for it.
#include "view.glsl"
#include "mesh_inputs.glsl"
#include "air.glsl"

layout(location = 0) out vec3 v_dir;

void main() {
  vec4 world = i_model * vec4(a_position, 1.0);
  v_dir = world.xyz;
  if (length(u_view.world_origin.xyz) - kPlanetRadius >= kAirFadeEnd) {
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
    return;
  }
  gl_Position = u_view.view_proj * world;
}
