#pragma once
// Colour and ground cover of the chunk grid's vertices: per-biome colours
// blended bilinearly around each vertex's jittered look-up point, rock, high
// rock and snow by slope, altitude and latitude, depth colours under water,
// brightness noise and tinted river banks; grass and bare-ground weights from
// per-class tables. Colours are mixed in linear space. Pure; any thread.

#include <array>
#include <cstdint>

#include "world/planet/source_tile.hpp"

namespace quarn::plugins::planet {

using Rgba = std::array<float, 4>;  // linear, alpha 1

// An 8-bit sRGB triple in linear space (IEC 61966-2-1).
Rgba srgb8(std::uint8_t r, std::uint8_t g, std::uint8_t b);

float grass_factor(std::uint8_t klass);
float bare_factor(std::uint8_t klass);

// What one vertex contributes to the colour of a source sample.
struct SampleContext {
  const SourceTile* tile = nullptr;
  float height = 0.0f;  // the vertex's final height, metres
  float shore = 0.0f;
  double latitude = 0.0;  // radians
  float slope = 0.0f;
  float noise_b = 0.0f;       // brightness noise
  float noise_p = 0.0f;       // patch noise
  float level_factor = 1.0f;  // 0.35 for levels 0-4, else 1
};

// Colour of source sample (a, b), both clamped to 0 .. 64.
Rgba terrain_sample_color(const SampleContext& ctx, int a, int b);

struct BlendContext {
  const SourceTile* tile = nullptr;
  int a0 = 0;
  int b0 = 0;
  float fx = 0.0f;
  float fy = 0.0f;
};

float blend_class_factor(const BlendContext& ctx, float (*table)(std::uint8_t));

struct GroundCover {
  Rgba color{0.0f, 0.0f, 0.0f, 1.0f};
  float grass = 0.0f;
  float bare = 0.0f;
};

struct VertexColorInput {
  float height = 0.0f;
  float slope = 0.0f;
  float shore = 0.0f;
  float river_mask = 0.0f;
  double latitude = 0.0;
  std::uint8_t face = 0;
  double gx = 0.0;  // global noise coordinates
  double gy = 0.0;
  double jx = 0.0;  // jittered source coordinates
  double jy = 0.0;
  float level_factor = 1.0f;
};

// The colour stage for one vertex: colour, grass and bare weights.
GroundCover vertex_ground_cover(const SourceTile& tile, const VertexColorInput& in);

}  // namespace quarn::plugins::planet
