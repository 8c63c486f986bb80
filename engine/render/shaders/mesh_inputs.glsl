// Vertex attributes of every mesh pipeline: the vertex, read the same from either layout (the
// compact one gives uv1 from uv0 and the tangent from the normal), and the per-instance model matrix.
#ifndef QUARN_MESH_INPUTS_GLSL
#define QUARN_MESH_INPUTS_GLSL
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv0;
layout(location = 3) in vec2 a_uv1;
layout(location = 4) in vec4 a_color;
layout(location = 5) in vec4 a_tangent;
layout(location = 6) in mat4 i_model;  // locations 6-9
#endif
