#version 450
// The standard fragment stage reading its parameters from the flat inputs.
#include "standard_shade.glsl"
#include "standard_flat.glsl"

layout(location = 0) out vec4 o_color;

void main() {
  const StandardParams m = standard_flat();
  o_color = standard_output_in(standard_input_in(m), m, shade_view_flat());
}
