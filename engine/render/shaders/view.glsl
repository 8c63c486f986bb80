// Descriptor set 0: the view (camera, lights, sun shadow map), shared by every mesh pipeline.
#ifndef QUARN_VIEW_GLSL
#define QUARN_VIEW_GLSL

layout(std140, set = 0, binding = 0) readonly buffer View {
  mat4 view;
  mat4 proj;
  mat4 view_proj;
  mat4 inv_view_proj;   // of the view-projection without the sub-pixel jitter
  mat4 inv_proj;
  mat4 prev_view_proj;  // last frame's, without jitter
  vec4 camera_position;  // xyz; w = exposure
  vec4 viewport;         // width, height, 1/width, 1/height
  vec4 fog_color;        // rgb; a = fog strength
  vec4 fog_params;       // start, end, enabled, time (seconds since the first frame)
  vec4 world_origin;     // xyz: the world (planet) position drawn at the origin, the camera's; w = 0
} u_view;

struct DirectionalLight {
  vec4 to_light;  // xyz unit vector towards the light
  vec4 color;     // rgb * illuminance (lux)
};

struct PointLight {
  vec4 position_range;   // xyz, range
  vec4 color_intensity;  // rgb * luminous intensity (candela); w = shadow slot, -1 none
};

layout(std140, set = 0, binding = 1) readonly buffer Lights {
  vec4 ambient;          // rgb * brightness
  uvec4 counts;          // directional lights, point lights, cascades, shadow filter (0 hardware 2x2, 1 gaussian)
  vec4 shadow_params;    // depth bias, normal bias, index of the shadowed light (-1 none), map size
  vec4 cascade_far;      // far bound of each cascade, view distance
  vec4 cascade_texel;    // world size of one shadow texel per cascade
  mat4 cascade_view_proj[4];
  DirectionalLight directional[4];
  PointLight points[16];
  vec4 point_shadow_params[4];  // per slot: depth bias, normal bias, map size
  mat4 point_view_proj[24];     // per slot, six faces: +X -X +Y -Y +Z -Z
} u_lights;

layout(set = 0, binding = 2) uniform sampler2DArrayShadow u_shadow_map;
layout(set = 0, binding = 3) uniform sampler2DArrayShadow u_point_shadow_map;  // six layers per slot

#endif
