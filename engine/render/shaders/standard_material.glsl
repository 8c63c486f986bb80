// Descriptor set 1 of the standard material (bindings below 100) and the
// fragment inputs of the standard vertex stage. Extensions include this and
// add their own bindings from 100 up.
#ifndef QUARN_STANDARD_MATERIAL_GLSL
#define QUARN_STANDARD_MATERIAL_GLSL

#include "standard_bindings.glsl"

layout(location = 0) in vec3 v_world_position;
layout(location = 1) in vec3 v_world_normal;
layout(location = 2) in vec2 v_uv0;
layout(location = 3) in vec2 v_uv1;
layout(location = 4) in vec4 v_color;
layout(location = 5) in vec4 v_world_tangent;

#endif
