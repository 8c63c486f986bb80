/*
 * Wires the planet's streaming into the engine and holds the systems that start its background
 * work. At start-up the material, probe and river index are prepared; then, once per frame,
 * changed inputs drop outdated chunks and the level-of-detail walk requests new builds. Jobs
 * capture copies of parameters and shared pointers, not the World. PlanetTasks holds the handles
 * that keep the probe, river and atlas jobs running. The order of the chain matters, because
 * inputs must be updated before drive_lod reads them.
 */
#include "world/planet/planet_plugin.hpp"

#include "shared/console_types.hpp"
#include "shared/world_seed.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/clock/clock_types.hpp"
#include "world/graphics/graphics_changed.hpp"
#include "world/grass/noise_volume.hpp"
#include "world/planet/chunk_task.hpp"
#include "world/planet/planet_tuning.hpp"
#include "world/planet/terrain_probe.hpp"
#include "quarn/core/env.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/task_pool.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::plugins::planet {
namespace {

// Callers must store the returned task, since dropping it cancels the job.
template <typename Pool>
engine::Task<bool> spawn_on(engine::World& w, std::function<void()> job) {
  if (const Pool* pool = w.get_resource<Pool>()) return pool->spawn([job = std::move(job)] { job(); });
  // The job finishes before this returns, so the caller waits for its whole length and gets an
  // empty task.
  job();  // no pool (tools, tests): run it here
  return {};
}

}  // namespace

void setup_material(engine::World& w) {
  auto& images = w.resource_mut<engine::Assets<engine::Image>>();
  grass::GrassMaterial m;
  m.base = grass::terrain_base_material();
  m.extension.noise = images.add(grass::noise_image());
  w.insert_resource(TerrainMaterial{material::add_material(w, std::move(m))});
}

void terrain_probe(engine::World& w) {
  const auto point = core::env_string("QUARN_PROBE");
  if (!point) return;
  // The text and the sources are copied into the job, so the worker reads nothing from the World
  // while frames go on.
  w.resource_mut<PlanetTasks>().probe =
      spawn_on<engine::AsyncComputeTaskPool>(w, [point = *point, sources = w.resource<PlanetSources>()] {
        for (const std::string& line : terrain_probe_lines(point, sources)) std::fputs(line.c_str(), stderr);
      });
}

void warm_river_index(engine::World& w) {
  // The copied pointer keeps the cell alive on the worker; get() is called for its loading effect
  // and the result is dropped.
  auto rivers = w.resource<PlanetSources>().rivers;
  w.resource_mut<PlanetTasks>().rivers =
      spawn_on<engine::AsyncComputeTaskPool>(w, [rivers] { static_cast<void>(rivers->get()); });
}

void warm_atlas_near_focus(engine::World& w) {
  const auto* cam = w.get_resource<camera::OrbitCam>();
  if (!cam) return;
  auto& tasks = w.resource_mut<PlanetTasks>();
  const core::TileKey key = core::atlas_sample_index(cam->pose().target).key;
  if (tasks.atlas_tile == key) return;
  // Recorded before the load ends, so later frames on the same tile start nothing. Assigning the
  // new task drops, and so cancels, one still running for the previous tile.
  tasks.atlas_tile = key;
  tasks.atlas = spawn_on<engine::AsyncComputeTaskPool>(w, [atlas = w.resource<PlanetSources>().atlas, key] {
    // Tiles along a face edge at level 6, 2^6 = 64; it must change together with the 6 in the key
    // below.
    const std::int64_t n = 64;
    for (std::int64_t dy = -1; dy <= 1; ++dy) {
      for (std::int64_t dx = -1; dx <= 1; ++dx) {
        const std::int64_t x = key.x + dx, y = key.y + dy;
        // Signed coordinates let x = 0 with dx = -1 give -1 instead of wrapping. Neighbours across
        // a face edge are skipped, so a tile in a face corner warms 4 tiles, not 9.
        if (x < 0 || y < 0 || x >= n || y >= n) continue;
        const core::TileKey k{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), key.face, 6};
        static_cast<void>(core::atlas_height_tile(*atlas, k));
        static_cast<void>(core::atlas_biome_tile(*atlas, k));
      }
    }
  });
}

void follow_world_seed(engine::ResMut<PlanetSources> sources, std::optional<engine::Res<game::WorldSeed>> world_seed) {
  const std::uint64_t seed = world_seed ? (*world_seed)->value : 0;
  if (sources->world_seed() != seed) sources->set_world_seed(seed);
}

void follow_tree_inputs(engine::World& w, engine::Local<std::uint64_t> seen_generation) {
  const std::uint64_t generation = w.resource<PlanetSources>().tree_generation();
  if (*seen_generation == generation) return;
  *seen_generation = generation;
  // Chunks coarser than kMinTreeLevel are kept, which spares their rebuild when only tree inputs
  // moved.
  rebuild_chunks(w, true, [](const core::TileKey& k) { return k.level >= kMinTreeLevel; });
}

// Does nothing without a camera. Otherwise it gathers the frame's parameters and lets
// drive_lod_step call back for the builds it starts; the outcome goes to LodProgress, where
// settled() reads it.
void drive_lod(engine::World& w) {
  const auto* cam = w.get_resource<camera::OrbitCam>();
  if (!cam) return;
  const PlanetConfig& config = w.resource<PlanetConfig>();
  const core::Vec3d position = cam->position();
  const LodFrame frame = lod_frame(position, cam->distance, config.lod_factor);
  const FoliageLevel foliage = foliage_level(config.foliage);
  const auto* game_clock = w.get_resource<clock::GameClock>();
  BuildParams params;
  params.camera = core::Vec3f(position);
  params.tree_budget = foliage.budget;
  params.exaggeration = config.exaggeration;
  params.river_scale = config.river_scale;
  params.tree_scale = config.tree_scale;
  params.season_cosine = season_cosine(game_clock ? game_clock->time : clock::GameClock{}.time);
  params.foliage_range = foliage.range;
  // One snapshot for the whole walk, so builds started this frame share the same seed, catalogue
  // and veins. The job captures it by value because it outlives this call.
  const ChunkInputs inputs = w.resource<PlanetSources>().chunk_inputs();
  const auto& pool = w.resource<engine::ComputeTaskPool>();
  const float now = w.resource<engine::Time>().elapsed_secs();
  w.resource_mut<LodProgress>().last = drive_lod_step(
      w.resource_mut<ChunkStore>(), w.resource_mut<RenderSet>(), frame, config, now, [&](const core::TileKey& key) {
        BuildParams p = params;
        p.tile = key;
        return pool.spawn(
            [p, inputs](const engine::CancelToken& cancel) { return chunk_build_task(p, inputs, cancel); });
      });
}

void PlanetPlugin::build(engine::App& app) const {
  engine::World& w = app.world();
  // A resource inserted beforehand wins over the environment.
  if (!w.contains_resource<LayerToggles>()) app.insert_resource(LayerToggles::from_env());
  if (!w.contains_resource<PlanetSources>()) app.insert_resource(PlanetSources::from_env());
  app.init_resource<PlanetConfig>()
      .init_resource<ChunkStore>()
      .init_resource<core::TerrainHeights>()
      .init_resource<RenderSet>()
      .init_resource<DebugStats>()
      .init_resource<PendingTreeLayers>()
      .init_resource<LodProgress>()
      .init_resource<PlanetTasks>()
      .add_message<graphics::GraphicsChanged>();
  add_planet_console_commands(app);
  engine::init_asset<engine::Image>(app);
  app.add_systems(engine::Startup, engine::systems(setup_material, terrain_probe, warm_river_index));
  // follow_world_seed precedes follow_tree_inputs so that a new seed drops the tree chunks before
  // drive_lod walks in the same frame. "/foliage" edits the settings in tune_exaggeration, after
  // sync_graphics has run, so it reaches PlanetConfig in a later frame.
  app.add_systems(engine::Update, engine::chain(sync_graphics, tune_exaggeration, toggle_layers, follow_world_seed,
                                                follow_tree_inputs, drive_lod,
                                                poll_chunk_tasks, spawn_pending_tree_layers, apply_visibility,
                                                evict_stale_chunks, update_debug_stats, warm_atlas_near_focus));
}

}  // namespace quarn::plugins::planet
