#pragma once
// The terrain grid of a chunk: 65 x 65 vertices over its tile (64 x 64
// cells), each with twelve layers (height, biome, slope, colour, ground
// cover, river channel, water), sampled from the conditioned source tile with
// biome jitter, relief noise on fine levels and river carving. A pure function
// of the key, the atlas, the rivers and the river scale; builds run in
// parallel on the compute pool.
//
// The source of a chunk is its own atlas tile up to level 6 and the level-6
// ancestor below that. Where that tile is missing the nearest ancestor that
// exists serves instead (upsampled), so a sparse atlas still yields terrain
// at every level and a tile without its own data never blocks its siblings.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "world/planet/source_tile.hpp"
#include "world/planet/terrain_colors.hpp"

namespace quarn::plugins::planet {

inline constexpr std::size_t kGridEdge = 65;
inline constexpr std::size_t kGridVertices = 4225;

struct ChunkTerrain {
  std::vector<float> heights;  // metres
  std::vector<std::uint8_t> classes;
  std::vector<std::uint8_t> values;
  std::vector<float> slopes;
  std::vector<Rgba> colors;
  std::vector<float> grass;
  std::vector<float> bare;
  std::vector<float> river_mask;
  std::vector<float> carve;  // metres removed by river carving
  std::vector<float> levelled_heights;
  std::vector<float> shore;         // about -1 on dry land, +1 on water
  std::vector<float> water_levels;  // may be +inf
  // Unit direction of every vertex (the sphere point the layers belong to).
  std::vector<core::Vec3d> directions;
};

// Where a chunk reads its source samples: sample (cx, cy) of `key`'s tile
// with cx = offset_x + i / 64 * span.
struct ChunkSource {
  core::TileKey key;
  double span = 64.0;
  double offset_x = 0.0;
  double offset_y = 0.0;
};

// The source tile for a chunk read from the level `source_level` (<= the chunk's).
ChunkSource chunk_source_at(const core::TileKey& chunk, std::uint8_t source_level);

struct TerrainSources {
  SourceTileCache* cache = nullptr;
  LayerLoader load;
  const rivers::ClientRiverIndex* rivers = nullptr;  // may be null
};

// Nothing when no source tile can be built for the chunk or any ancestor.
std::optional<ChunkTerrain> build_chunk_terrain(const core::TileKey& key, float river_scale,
                                                const TerrainSources& sources);

// The base height at source coordinates (cx, cy): Catmull-Rom bicubic, or
// the bilinear value where the cubic's overshoot would cross sea level.
double source_height(const SourceTile& tile, double cx, double cy);

// Trilinear lattice noise of a point, in 0 .. 1 (shore detail).
float lattice_noise(const std::array<float, 3>& p);

}  // namespace quarn::plugins::planet
