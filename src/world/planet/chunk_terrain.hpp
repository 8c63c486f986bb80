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
#include <memory>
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
// Its stages, in order, follow.
std::optional<ChunkTerrain> build_chunk_terrain(const core::TileKey& key, float river_scale,
                                                const TerrainSources& sources);

// What the stages share of a chunk's level.
struct ChunkScales {
  int level = 0;
  double inv_tiles = 1.0;    // a chunk's side in face coordinates
  double spacing_pu = 0.0;   // grid spacing, game units
  double spacing_m = 0.0;    // grid spacing, metres
  double noise_scale = 1.0;  // noise lattice units per grid step
};
ChunkScales chunk_scales(int level);

// 1. The source: the chunk's own level up to 6, else the nearest ancestor
// whose tile can be built.
struct SourcedChunk {
  std::shared_ptr<const SourceTile> tile;
  ChunkSource at;
};
std::optional<SourcedChunk> find_chunk_source(const core::TileKey& key, const TerrainSources& sources);

// 2. Each vertex from its source: height, biome class with jitter, relief
// noise on fine levels, levelled height, water level, shore field (the pieces below).
// `jitter` (kGridVertices) receives the jittered source coordinates.
void sample_vertices(const core::TileKey& key, const ChunkScales& scales, const SourcedChunk& source, ChunkTerrain& t,
                     std::vector<std::array<double, 2>>& jitter);
// The jittered source coordinates a vertex reads its biome at: up to 2.2
// samples (divided by 2^(9 - level) up to level 6, by 8 beyond) away from
// (cx, cy), fading to none within a sample of the tile's edge.
std::array<double, 2> biome_jitter(std::uint8_t face, int level, double cx, double cy, double gx, double gy);
// The biome of a vertex of height `height` from the source samples at its
// jittered and plain positions: the jittered one's, unless that is inland
// water while the vertex stands 12 m or more high on land at the plain one.
struct BiomePick {
  std::uint8_t klass = 0;
  std::uint8_t value = 0;
  std::size_t sample = 0;  // the source sample taken
};
BiomePick pick_biome(const SourceTile& st, std::size_t jittered, std::size_t plain, double height);
// The relief noise added to a fine vertex at source coordinates (cx, cy) and
// noise coordinates (gx, gy): octaves of 64, 16 and 4 lattice units, each
// only when the level's grid is fine enough for it; its amplitude 0.4 × the
// local source relief, within 1 m and the tile's cap (5 % of its relief,
// within 1.5 … 45 m).
double relief_noise(const SourceTile& st, int level, std::uint8_t face, double cx, double cy, double gx, double gy);
// The shore field at jittered source coordinates: the bilinear share of
// water samples from -1 (dry) to +1 (wet), with one octave of lattice noise
// where 2.5 grid spacings are under 2.857 units and a second under 0.8696.
float shore_field(const SourceTile& st, double jx, double jy, const core::Vec3d& direction, double spacing_pu);

// 3. River channels carved into the land (heights, carve, river mask); the
// caller runs it on chunks of level 8 and up.
void carve_river_channels(ChunkTerrain& t, const core::TileKey& key, const rivers::ClientRiverIndex& index,
                          const ChunkScales& scales, float river_scale);

// 4. The slope of each vertex over the final heights: the larger of the two
// central differences, rise over run; at the grid's edges, where a vertex
// has a neighbour on one side only, the one-sided difference over one spacing.
std::vector<float> grid_slopes(const std::vector<float>& heights, double spacing_m);

// 5. Colours and ground cover from the final layers.
void cover_ground(ChunkTerrain& t, const SourceTile& st, const core::TileKey& key, const ChunkScales& scales,
                  const std::vector<std::array<double, 2>>& jitter);

// The base height at source coordinates (cx, cy): Catmull-Rom bicubic, or
// the bilinear value where the cubic's overshoot would cross sea level.
double source_height(const SourceTile& tile, double cx, double cy);

// Trilinear lattice noise of a point, in 0 .. 1 (shore detail).
float lattice_noise(const std::array<float, 3>& p);

}  // namespace quarn::plugins::planet
