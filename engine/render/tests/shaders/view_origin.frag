#version 450
// Writes the view's world origin (in thousands) and time, for the uniform's tests.
#include "view.glsl"
layout(std140, set = 1, binding = 0) readonly buffer Cut { vec4 threshold; } u_cut;
layout(location = 0) out vec4 o_color;

void main() { o_color = vec4(u_view.world_origin.xy * 0.001, u_view.fog_params.w, 1.0); }
