#pragma once
// Client planet rendering helpers: the level-of-detail selection of terrain
// tiles (which to draw, which to load), the strip walk that carries a river
// ribbon past the end of its polyline, and the assembly of a built chunk's
// vertex lists into plain mesh buffers. Main thread; the selection reads the
// chunk store while no chunk task writes it.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "quarn/core/terrain_heights.hpp"

namespace quarn::core {

struct TileSelection {
  // Outputs of one pass: a frame starts them empty and visits the six roots in face order.
  std::vector<TileKey> draw;
  std::vector<TileKey> wanted;  // may repeat a key
  std::vector<TileKey> ready;

  const ChunkStore* chunks = nullptr;
  const std::unordered_set<TileKey>* previous = nullptr;  // drawn last frame
  std::uint8_t max_level = 0;  // never split at or beyond
  std::uint8_t min_level = 0;  // always split below
  double split_factor = 1.0;
  double falloff_weight = 0.0;
  double falloff_distance = 1.0;
  Vec3d camera_position;
  Vec3d view_direction;  // the camera position normalised
  double horizon_margin = 0.0;
};

// Visits one tile and, recursively, its descendants.
void select_terrain_tiles(TileSelection& selection, const TileKey& tile);
// All six roots of one frame, after clearing the outputs.
void select_all_terrain_tiles(TileSelection& selection);
bool should_split(const TileSelection& selection, const TileKey& tile);
// Outside the view cone or beyond the horizon.
bool culled(const TileSelection& selection, const TileKey& tile);
// Culled, ready or empty tiles are covered; others when they split into covered children.
bool subtree_ready(const TileSelection& selection, const TileKey& tile);

// The continuation of a polyline beyond `end` (coming from `before`) over the
// tile's ground until it climbs above 0.4 units and ten steps on; `end` ends on
// the last point. nullopt when there is no such rise (see the steps).
std::optional<std::vector<Vec3d>> trace_tile_strip(std::span<const float> grid, const TileKey& key, Vec3d& end,
                                                   const Vec3d& before, double spacing);

struct ChunkGeometry {
  std::vector<Vec3f> positions;
  std::vector<Vec3f> normals;
  std::vector<std::array<float, 4>> colors;
  std::vector<std::array<float, 2>> uv0;
  std::vector<std::array<float, 2>> uv1;
  std::vector<std::uint32_t> indices;
};

enum class MeshAttribute : std::uint8_t { Position, Normal, VertexColor, Uv0, Uv1 };

// A triangle-list mesh in engine-neutral form; `attributes` lists what is
// present, in insertion order. Kept for rendering only once uploaded.
struct MeshBuffers {
  std::vector<MeshAttribute> attributes;
  ChunkGeometry data;
  bool has_indices = false;
  bool render_only = true;
};

MeshBuffers build_chunk_mesh(ChunkGeometry geometry);

}  // namespace quarn::core
