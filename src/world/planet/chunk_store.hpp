#pragma once
// The record of every known terrain chunk and the tiles drawn this frame.
//
// A chunk is Pending while its build runs on the compute pool (dropping the
// entry drops the task, which cancels the build), Ready with its entities once
// the build is in, or Empty when the build found no data. A wanted Empty tile
// is built again in the background every kEmptyRetrySeconds (it stays Empty
// meanwhile), so a read that failed once is not final. The store keeps the
// tile walk's view of the states in step.
// Main thread only.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "world/planet/chunk_layers.hpp"
#include "quarn/core/terrain_heights.hpp"
#include "quarn/engine/entity.hpp"
#include "quarn/engine/render/handles.hpp"
#include "quarn/engine/render/mesh.hpp"
#include "quarn/engine/task_pool.hpp"

namespace quarn::plugins::planet {

inline constexpr float kEmptyRetrySeconds = 10.0f;

// A finished build with its meshes laid out for the renderer (done on the task).
struct BuiltChunk {
  std::vector<float> heights;
  engine::render::MeshData terrain;  // vertices alone: drawn with the shared terrain_indices()
  std::optional<engine::render::MeshData> water;
  std::optional<engine::render::MeshData> river;
  std::optional<std::vector<TreeInstance>> trees;
  bool winter = false;
};

using ChunkTask = engine::Task<std::optional<BuiltChunk>>;

enum class ChunkState : std::uint8_t { Pending, Ready, Empty };

// One drawn surface: its entity and the mesh it owns on the GPU.
struct ChunkSurface {
  engine::Entity entity;
  engine::render::MeshId mesh;  // invalid without a renderer
  bool shared = false;          // drawn with its kind's shared index list
};

struct ChunkEntities {
  ChunkSurface terrain;
  std::optional<ChunkSurface> water;
  std::optional<ChunkSurface> river;
  std::optional<engine::Entity> tree_root;
};

struct ChunkEntry {
  ChunkState state = ChunkState::Pending;
  ChunkTask task;          // Pending; Empty while a retry runs
  ChunkEntities entities;  // Ready
  float last_used = 0.0f;  // frame clock seconds when last wanted or seen
  float retry_at = 0.0f;   // Empty: when it may be built again
};

class ChunkStore {
 public:
  const std::unordered_map<core::TileKey, ChunkEntry>& entries() const { return entries_; }
  ChunkEntry* find(const core::TileKey& key);
  const ChunkEntry* find(const core::TileKey& key) const;
  bool contains(const core::TileKey& key) const { return entries_.contains(key); }
  std::size_t size() const { return entries_.size(); }

  void start(const core::TileKey& key, ChunkTask task, float now);
  // Builds an Empty tile again without leaving the Empty state.
  void retry(const core::TileKey& key, ChunkTask task);
  void set_ready(const core::TileKey& key, ChunkEntities entities);
  void set_empty(const core::TileKey& key, float retry_at);
  // Removes the entry; a pending build is cancelled. Returns the entry.
  std::optional<ChunkEntry> take(const core::TileKey& key);
  // Takes every entry out, leaving the store empty.
  std::vector<std::pair<core::TileKey, ChunkEntry>> take_all();

  // The states as the tile walk sees them.
  const core::ChunkStore& walk_view() const { return view_; }

 private:
  std::unordered_map<core::TileKey, ChunkEntry> entries_;
  core::ChunkStore view_;
};

// The tiles drawn this frame.
struct RenderSet {
  std::unordered_set<core::TileKey> tiles;
};

}  // namespace quarn::plugins::planet
