#pragma once
// The planet's systems after the level-of-detail walk, in chain order:
// collecting finished builds into entities, spawning queued tree layers,
// showing the tiles of this frame, dropping chunks not needed for a while,
// and counting. Main thread; the chain order carries meaning (Part of the
// planet plugin's contract): visibility and eviction see this frame's walk.

#include <cstdint>
#include <vector>

#include "world/grass/grass_extension.hpp"
#include "world/planet/chunk_store.hpp"
#include "world/planet/planet_config.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/system.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::plugins::planet {

// Time per frame for turning finished builds into entities (meshes uploaded,
// heights stored); the builds left over wait for the next frames. At least one
// is taken each frame. A budget rather than a count: on a slow renderer frames
// are few, and a count per frame would pace loading by them.
inline constexpr double kCompletionBudgetSeconds = 0.004;
// On a slow renderer a frame lasts far longer than the budget, so the budget
// grows to this share of the previous frame, up to kMaxCompletionBudgetSeconds:
// loading then keeps pace with the builds instead of with the frames.
inline constexpr double kCompletionFrameShare = 0.1;
inline constexpr double kMaxCompletionBudgetSeconds = 0.05;

// The completion time of a frame that follows one of `previous_frame` seconds.
double completion_budget(double previous_frame);

// Age after which an unused chunk of level 3 or more is dropped.
inline constexpr float kChunkMaxAgeSeconds = 30.0f;
// Above kStoreTrimAbove entries the store is brought back toward kStoreTrimTo,
// taking only chunks unused for more than kTrimMinAgeSeconds, oldest first.
inline constexpr std::size_t kStoreTrimAbove = 3600;
inline constexpr std::size_t kStoreTrimTo = 3000;
inline constexpr float kTrimMinAgeSeconds = 6.0f;

// The terrain material (resource).
struct TerrainMaterial {
  engine::Handle<grass::GrassMaterial> handle;
};

// Marks every entity of a chunk's surfaces with its tile.
struct TerrainChunk {
  core::TileKey key;
};

struct PendingTreeLayer {
  std::vector<TreeInstance> trees;
  core::TileKey key;
  bool winter = false;
};

// Taken from the end: the most recently finished chunks get their trees first.
struct PendingTreeLayers {
  std::vector<PendingTreeLayer> layers;
};

// Trees spawned per frame (the last layer of a frame is always spawned whole).
inline constexpr std::size_t kTreeSpawnBudget = 800;

// The grid step terrain and open water are drawn with: every `step`-th
// vertex, and on chunks of kCoarsestLevel and deeper every `deep_step`-th.
inline constexpr std::uint8_t kCoarsestLevel = 4;
struct GridSteps {
  std::uint32_t step = 1;
  std::uint32_t deep_step = 1;
  std::uint32_t at(std::uint8_t level) const { return level >= kCoarsestLevel ? deep_step : step; }
  bool operator==(const GridSteps&) const = default;
};

// Which tiles to evict: the age pass, then the trim pass. Pure.
std::vector<core::TileKey> stale_chunks(const ChunkStore& store, const RenderSet& render, float now);

// Despawns a chunk's entities (the tree root with its trees) and frees its meshes.
void release_chunk(engine::World& world, const ChunkEntities& entities);

// Empties the store (cancelling builds, despawning chunks) and the height grids;
// also the queued tree layers when `drop_tree_layers`. Only the tiles for which
// `which` holds when one is given.
void rebuild_chunks(engine::World& world, bool drop_tree_layers,
                    const std::function<bool(const core::TileKey&)>& which = {});

void poll_chunk_tasks(engine::World& world);
void spawn_pending_tree_layers(engine::World& world);
void apply_visibility(engine::Res<ChunkStore> store, engine::Res<RenderSet> render, engine::Res<LayerToggles> layers,
                      engine::Query<engine::Mut<engine::Visibility>> visibility);
void evict_stale_chunks(engine::World& world);
void update_debug_stats(engine::Res<ChunkStore> store, engine::Res<RenderSet> render, engine::ResMut<DebugStats> stats);

}  // namespace quarn::plugins::planet
