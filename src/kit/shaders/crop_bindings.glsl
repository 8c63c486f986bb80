// The crop material ("shaders/crop.wgsl"), set 1: wind (in the field's own
// frame), sun, crop settings, young and ripe tints, and the kind's atlas.
#ifndef QUARN_CROP_BINDINGS_GLSL
#define QUARN_CROP_BINDINGS_GLSL
layout(std140, set = 1, binding = 0) readonly buffer CropWind { vec4 wind; } u_wind;        // xyz local direction, w strength
layout(std140, set = 1, binding = 1) readonly buffer CropSun { vec4 sun; } u_sun;           // xyz towards the sun, w ambient
layout(std140, set = 1, binding = 2) readonly buffer CropSettings { vec4 crop; } u_crop;    // stiffness, growth, stages, tip_first
layout(std140, set = 1, binding = 3) readonly buffer CropYoung { vec4 young; } u_young;     // tint, gust frequency
layout(std140, set = 1, binding = 4) readonly buffer CropRipe { vec4 ripe; } u_ripe;        // tint, fade distance
layout(set = 1, binding = 5) uniform texture2D u_crop_atlas;
layout(set = 1, binding = 6) uniform sampler u_crop_sampler;

// The atlas coordinates of a card corner at the crop's growth stage (stage 0 at the top).
vec2 crop_atlas_uv(vec2 uv) {
  float stages = max(u_crop.crop.z, 1.0);
  float stage = min(floor(clamp(u_crop.crop.y, 0.0, 1.0) * stages), stages - 1.0);
  return vec2(uv.x, (stage + clamp(uv.y, 0.0, 1.0)) / stages);
}
#endif
