// The tree material ("shaders/tree.wgsl"), set 1: wind, sun, fade band and
// season (one small block each), the colour atlas and the impostor array.
// The fog of war is declared at binding 100 by fog.glsl.
#ifndef QUARN_TREE_BINDINGS_GLSL
#define QUARN_TREE_BINDINGS_GLSL
layout(std140, set = 1, binding = 0) readonly buffer TreeWind { vec4 wind; } u_wind;        // xyz direction, w strength
layout(std140, set = 1, binding = 1) readonly buffer TreeSun { vec4 sun; } u_sun;           // xyz towards the sun, w ambient
layout(std140, set = 1, binding = 2) readonly buffer TreeLod { vec4 lod; } u_lod;           // fade near, fade far, wind amplitude
layout(std140, set = 1, binding = 3) readonly buffer TreeSeason { vec4 season; } u_season;  // x winter_north
layout(set = 1, binding = 4) uniform texture2D u_atlas;
layout(set = 1, binding = 5) uniform sampler u_atlas_sampler;
layout(set = 1, binding = 6) uniform texture2DArray u_impostor;
layout(set = 1, binding = 7) uniform sampler u_impostor_sampler;
#endif
