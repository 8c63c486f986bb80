#version 450
#include "standard_shade.glsl"

layout(location = 0) out vec4 o_color;

void main() { o_color = standard_output(standard_input()); }
