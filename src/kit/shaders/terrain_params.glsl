// The terrain's flat inputs beyond the standard ones (standard_flat.glsl):
// the sun direction of its binding 103 at location 17, read once a vertex.
#ifndef QUARN_TERRAIN_PARAMS_GLSL
#define QUARN_TERRAIN_PARAMS_GLSL
#include "standard_flat.glsl"

#ifdef QUARN_WRITES_STANDARD_FLAT
layout(location = 17) flat out vec4 v_sun_dir;
layout(std140, set = 1, binding = 103) readonly buffer Sun { vec4 sun_dir; } u_sun;

void write_terrain_params() {
  write_standard_flat();
  v_sun_dir = u_sun.sun_dir;
}
#else
layout(location = 17) flat in vec4 v_sun_dir;
#endif

#endif
