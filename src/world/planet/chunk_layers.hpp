#pragma once
// The body of a chunk build: from the chunk's terrain grid it makes the
// shaped surface (beds carved under water, dry land lifted clear of the sea),
// the water surface, the terrain surface with its skirt, the river ribbons and
// the tree layer, and hands them back whole as a ChunkBuild. It touches no
// game-world state; many builds run at once on the compute pool, each with
// its own copy of ChunkInputs.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "world/planet/chunk_terrain.hpp"
#include "world/planet/tree_placement.hpp"
#include "quarn/core/tile_selection.hpp"

namespace quarn::engine {
class CancelToken;
}

namespace quarn::plugins::planet {

inline constexpr std::size_t kTerrainVertices = 4737;
inline constexpr std::size_t kTerrainIndices = 26112;

struct BuildParams {
  core::TileKey tile;
  core::Vec3f camera{0.0f};
  std::uint64_t tree_budget = 0;
  float exaggeration = 7.0f;
  float river_scale = 40.0f;
  float tree_scale = 1.0f;
  float season_cosine = 0.0f;
  float foliage_range = 0.0f;
};

struct ChunkBuild {
  core::ChunkGeometry terrain;  // 4737 vertices; drawn with terrain_indices()
  std::vector<float> heights;   // 4225: shaped height * k, planet units
  std::optional<core::ChunkGeometry> water;
  std::optional<core::ChunkGeometry> ribbons;  // plain triangle list
  std::optional<std::vector<TreeInstance>> trees;
  bool winter = false;
};

// What a build reads besides its parameters: shared, read-only or guarding
// itself. Copied into every build task.
struct ChunkInputs {
  std::shared_ptr<SourceTileCache> sources;
  LayerLoader load;
  std::shared_ptr<rivers::RiverIndexCell> rivers;
  std::shared_ptr<const core::Atlas> atlas;  // for tree placement
  std::uint64_t world_seed = 0;
  std::shared_ptr<const TreeCatalog> catalog;
  std::shared_ptr<const FelledTrees> felled;
  std::shared_ptr<const VeinPointIndex> veins;
  std::shared_ptr<std::atomic<bool>> first_layer_logged;
};

// 15 * smooth(clamp(c, 0, 0.85) / 0.85) + 2.5 metres: bed depth below water.
float bed_depth(float shore);

// The shaped height in metres of a grid vertex.
float shaped_height(float height, std::uint8_t klass, float shore, float water_level);

// The water surface over every cell with a water corner; nothing without one.
// Open water (every cell has one) is the grid's vertices alone, in grid order,
// drawn with the shared water_indices(); a shore keeps its own index list.
std::optional<core::ChunkGeometry> water_surface(const ChunkTerrain& grid, double k);
// The terrain surface of the shaped positions, with its skirt pulled `drop`
// inward: the vertices alone, the same layout in every chunk (see terrain_indices).
core::ChunkGeometry terrain_surface(const ChunkTerrain& grid, const std::vector<core::Vec3d>& positions, int level,
                                    double drop);
// The triangles every terrain surface is drawn with: the grid's cells over
// every `step`-th vertex (1, 2, 4 … 64) and the skirt between the border
// vertices they use, so that neighbouring chunks meet on the same edges.
// Step 1 gives kTerrainIndices; a step that does not divide 64 gives nothing.
std::vector<std::uint32_t> terrain_indices(std::uint32_t step);
// The cells alone of terrain_indices(step): what open water draws with.
std::vector<std::uint32_t> water_indices(std::uint32_t step);

// Nothing when the chunk has no terrain grid, or when `cancel` fires.
std::optional<ChunkBuild> build_chunk_layers(const BuildParams& params, const ChunkInputs& inputs,
                                             const engine::CancelToken* cancel = nullptr);

}  // namespace quarn::plugins::planet
