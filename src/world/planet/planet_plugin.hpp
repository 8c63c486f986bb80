#pragma once
// PlanetPlugin: the streamed terrain of the whole planet. Each frame, in one
// chain in Update (in every application state): the graphics sync and the
// console tuning, the level-of-detail walk that requests chunk builds on the
// compute pool, collecting finished builds, spawning tree layers, visibility,
// eviction and the debug counts. Start-up makes the terrain material, runs the
// terrain probe and warms the river index on a worker; the camera's focus
// keeps the atlas tiles around it warm, so code on the frame reading the atlas
// or the rivers finds them loaded.
//
// Needs, by the first update: the orbit camera (OrbitCameraPlugin), the
// water and river materials (OceanPlugin, RiversPlugin), the terrain material
// type (GrassPlugin) and the engine's time, task pools and assets.

#include "shared/world_seed.hpp"
#include "world/planet/chunk_systems.hpp"
#include "world/planet/lod.hpp"
#include "world/planet/planet_sources.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/system.hpp"
#include "quarn/engine/task_pool.hpp"

namespace quarn::plugins::planet {

// The background work the planet keeps going (dropping a task cancels it).
struct PlanetTasks {
  engine::Task<bool> probe;
  engine::Task<bool> rivers;
  engine::Task<bool> atlas;
  std::optional<core::TileKey> atlas_tile;  // the tile the atlas warm-up was last started for
};

// What the last level-of-detail walk asked for: builds started and left for later.
struct LodProgress {
  LodStep last;
  // This frame's walk found every tile it wants built (or known to be empty):
  // a build that finishes after the walk counts only once a walk has seen it,
  // since the finer tiles it makes wanted are known only then.
  bool settled() const { return last.started == 0 && last.deferred == 0 && last.building == 0; }
};

// Makes the noise volume and the terrain material; inserts TerrainMaterial.
void setup_material(engine::World& world);

// Prints the terrain probe's lines for QUARN_PROBE, from a worker.
void terrain_probe(engine::World& world);

// Starts the client river index's load on a worker.
void warm_river_index(engine::World& world);

// Loads the atlas tiles around the camera's focus on a worker when it moves to another tile.
void warm_atlas_near_focus(engine::World& world);

// Takes the world seed of the accepted join (0 before one).
void follow_world_seed(engine::ResMut<PlanetSources> sources, std::optional<engine::Res<game::WorldSeed>> world_seed);

// When the world seed, the tree catalogue or the vein points change, drops
// the chunks that can carry trees so they are built again with the new inputs.
void follow_tree_inputs(engine::World& world, engine::Local<std::uint64_t> seen_generation);

void drive_lod(engine::World& world);

struct PlanetPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::planet
