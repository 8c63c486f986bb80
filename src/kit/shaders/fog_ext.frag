#version 450
// The standard material veiled by the fog of war ("shaders/fog_ext.wgsl"),
// for meshes standing on the planet (the rocks of ore veins).
#include "standard_shade.glsl"
#include "fog.glsl"

layout(location = 0) out vec4 o_color;

void main() {
  vec4 lit = standard_output(standard_input());
  // World positions are drawn around the camera; the view's origin places the
  // fragment on the planet.
  vec3 planet = v_world_position + u_view.world_origin.xyz;
  float len = length(planet);
  float seen = len > 0.0 ? fog_visibility(planet / len, planet) : 1.0;
  o_color = vec4(veil_with_fog(lit.rgb, seen), lit.a);
}
