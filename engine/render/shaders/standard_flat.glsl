// The standard shading's parameters handed from a vertex stage to its fragment
// stage as flat inputs (locations 7-16): the values of standard_params() and
// shade_view(), read once a vertex. On llvmpipe a fragment stage reads a
// storage buffer lane by lane for every pixel, while a flat input costs a
// pixel next to nothing; each triangle sets them up, though, so this pays
// where triangles cover many pixels each (the terrain's). A vertex stage
// defines QUARN_WRITES_STANDARD_FLAT, includes view.glsl and
// standard_bindings.glsl first and calls write_standard_flat(); its fragment
// stage passes standard_flat() and shade_view_flat() to standard_input_in()
// and standard_output_in().
#ifndef QUARN_STANDARD_FLAT_GLSL
#define QUARN_STANDARD_FLAT_GLSL

#ifdef QUARN_WRITES_STANDARD_FLAT
#define STANDARD_FLAT flat out
#else
#define STANDARD_FLAT flat in
#endif
layout(location = 7) STANDARD_FLAT vec4 v_base_color;
layout(location = 8) STANDARD_FLAT vec4 v_emissive;
layout(location = 9) STANDARD_FLAT vec4 v_params;
layout(location = 10) STANDARD_FLAT uvec4 v_flags;
layout(location = 11) STANDARD_FLAT vec4 v_camera;
layout(location = 12) STANDARD_FLAT vec4 v_sun_to_light;
layout(location = 13) STANDARD_FLAT vec4 v_sun_color;
layout(location = 14) STANDARD_FLAT vec4 v_ambient;
layout(location = 15) STANDARD_FLAT vec4 v_fog_color;
layout(location = 16) STANDARD_FLAT vec4 v_fog_params;
#undef STANDARD_FLAT

#ifdef QUARN_WRITES_STANDARD_FLAT
void write_standard_flat() {
  const StandardParams m = standard_params();
  v_base_color = m.base_color;
  v_emissive = m.emissive;
  v_params = m.params;
  v_flags = m.flags;
  const ShadeView view = shade_view();
  v_camera = view.camera;
  v_sun_to_light = view.sun_to_light;
  v_sun_color = view.sun_color;
  v_ambient = view.ambient;
  v_fog_color = view.fog_color;
  v_fog_params = view.fog_params;
}
#else
StandardParams standard_flat() { return StandardParams(v_base_color, v_emissive, v_params, v_flags); }
ShadeView shade_view_flat() {
  return ShadeView(v_camera, v_sun_to_light, v_sun_color, v_ambient, v_fog_color, v_fog_params);
}
#endif

#endif
