#version 450
// A standard material extension: its own fragment stage with a tint at binding 100.
#include "standard_shade.glsl"

layout(std140, set = 1, binding = 100) readonly buffer Tint { vec4 tint; } u_tint;
layout(location = 0) out vec4 o_color;

void main() {
  PbrInput p = standard_input();
  p.base_color *= u_tint.tint;
  o_color = standard_output(p);
}
