/*
 * Turns finished chunk builds into drawn entities and later takes them away again.
 * poll_chunk_tasks moves a build's heights, meshes and trees into the world and marks the chunk
 * Ready; only then can spawn_pending_tree_layers hang trees on it and apply_visibility unhide what
 * was spawned hidden. stale_chunks picks what evict_stale_chunks removes, by age and by store
 * size. Terrain and open water draw with index lists held in one world resource, so a detail
 * change swaps lists without rebuilding chunks. A chunk's heights, store entry and entities must
 * be dropped together.
 */
#include "world/planet/chunk_systems.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "settings/settings.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/ocean/ocean_plugin.hpp"
#include "world/planet/planet_sources.hpp"
#include "world/rivers/rivers_plugin.hpp"
#include "world/trees/tree_assets.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::plugins::planet {
namespace {

using engine::render::MaterialId;
using engine::render::RenderContext;

template <typename Ext, typename H>
MaterialId material_of(const engine::World& w) {
  const H* h = w.get_resource<H>();
  return h ? material::gpu_material<Ext>(w, h->handle) : MaterialId{};
}

// The index lists the surfaces of one kind share, each uploaded once: over
// every grid vertex, and at the kind's level 0 over every second one (a
// quarter of the triangles, four times the size: a CPU rasteriser's cost
// follows the triangles more than the pixels). Terrain follows the ground
// detail, open water the water level. With the terrain level at 0 too, the
// terrain of the chunks a camera near the ground draws (kCoarsestLevel and
// deeper; the orbit view draws coarser ones) goes over every fourth vertex:
// a sixteenth of the full grid's triangles.
struct GridIndexLists {
  std::array<engine::render::SharedIndices, 3> lists;  // steps 1, 2 and 4
  GridSteps drawn;                                     // the steps the surfaces draw with
};

struct SurfaceIndexLists {
  GridIndexLists terrain;
  GridIndexLists water;
};

enum class Surface : std::uint8_t { Terrain, Water, River };

// Without settings the full grid is drawn. Terrain with ground_detail 0 and terrain 0 gives {2,
// 4}: a level 3 chunk uses every second vertex, a level 5 chunk every fourth. Water has the same
// step at both depths.
GridSteps surface_steps(const engine::World& w, Surface surface) {
  const auto* settings = w.get_resource<net::Settings>();
  if (!settings) return {};
  const net::GraphicsConfig& g = settings->graphics;
  if (surface != Surface::Terrain) return {g.water == 0 ? 2u : 1u, g.water == 0 ? 2u : 1u};
  if (g.ground_detail != 0) return {};
  return {2, g.terrain == 0 ? 4u : 2u};
}

SurfaceIndexLists& surface_lists(engine::World& w) {
  if (auto* lists = w.get_resource_mut<SurfaceIndexLists>()) return *lists;
  return w.insert_resource(SurfaceIndexLists{{{}, surface_steps(w, Surface::Terrain)},
                                             {{}, surface_steps(w, Surface::Water)}});
}

// The list for `step`, uploaded on first use.
core::Result<const engine::render::SharedIndices*> grid_list(GridIndexLists& lists, RenderContext& ctx,
                                                             Surface surface, std::uint32_t step) {
  // surface_steps yields just 1, 2 and 4, which map to slots 0, 1 and 2; a new step value needs a
  // slot of its own, or it would share slot 0.
  engine::render::SharedIndices& list = lists.lists[step == 4 ? 2 : step == 2 ? 1 : 0];
  if (!list.valid()) {
    auto indices = ctx.add_shared_indices(surface == Surface::Terrain ? terrain_indices(step) : water_indices(step));
    // The slot stays invalid after a failure, so the next call for this step uploads again.
    if (!indices) return std::move(indices).error();
    list = std::move(*indices);
  }
  return &list;
}

GridIndexLists& lists_of(SurfaceIndexLists& lists, Surface surface) {
  return surface == Surface::Terrain ? lists.terrain : lists.water;
}

core::Result<engine::render::MeshId> add_grid_mesh(engine::World& w, RenderContext& ctx, const core::TileKey& key,
                                                   const engine::render::MeshData& mesh, Surface surface) {
  GridIndexLists& lists = lists_of(surface_lists(w), surface);
  // Uses the recorded steps, not fresh settings, so new surfaces match those already drawn and the
  // comparison in follow_detail holds for both.
  auto list = grid_list(lists, ctx, surface, lists.drawn.at(key.level));
  if (!list) return std::move(list).error();
  return ctx.add_mesh(mesh, **list);
}

// When the settings behind a kind's steps change, the surfaces of that kind
// drawn so far move to their new lists.
void follow_detail(engine::World& w, Surface surface) {
  auto* all = w.get_resource_mut<SurfaceIndexLists>();
  auto* ctx = w.get_resource_mut<RenderContext>();
  if (!all || !ctx || !ctx->renderer) return;
  GridIndexLists& lists = lists_of(*all, surface);
  const GridSteps steps = surface_steps(w, surface);
  if (steps == lists.drawn) return;
  lists.drawn = steps;  // once per change: after a failed upload the next surface added tries again
  for (const auto& [key, entry] : w.resource<ChunkStore>().entries()) {
    const ChunkSurface* s = surface == Surface::Terrain ? &entry.entities.terrain
                            : entry.entities.water      ? &*entry.entities.water
                                                        : nullptr;
    // Shore water keeps its own index list and must not be switched; a chunk still in its first
    // build has a default surface, whose shared is false.
    if (!s || !s->mesh.valid() || !s->shared) continue;
    auto list = grid_list(lists, *ctx, surface, steps.at(key.level));
    if (!list) {
      core::log("planet")->error("indici della superficie non caricati: {}", list.error().what());
      return;
    }
    // Only the index list changes; the uploaded vertices stay. A failure here costs one chunk its
    // new step and the loop goes on.
    if (auto st = ctx->renderer->set_mesh_indices(s->mesh, (*list)->id()); !st) {
      core::log("planet")->error("chunk {}/{}/{}_{}: indici della superficie non cambiati: {}", key.face, key.level,
                                 key.x, key.y, st.error().what());
    }
  }
}

void follow_detail_levels(engine::World& w) {
  follow_detail(w, Surface::Terrain);
  follow_detail(w, Surface::Water);
}

// Spawns one surface, hidden, with its mesh uploaded when there is a renderer
// (terrain and open water have no indices of their own: they draw with their kind's list).
ChunkSurface spawn_surface(engine::World& w, const core::TileKey& key, engine::render::MeshData mesh,
                           MaterialId material, Surface surface) {
  ChunkSurface s;
  auto* ctx = w.get_resource_mut<RenderContext>();
  const bool terrain = surface == Surface::Terrain;
  // Read before the mesh is moved away below. Water with indices is a shore and uploads them
  // itself, as a river does.
  const bool shared = surface != Surface::River && mesh.indices.empty();
  if (ctx && ctx->renderer) {
    auto id = shared ? add_grid_mesh(w, *ctx, key, mesh, surface) : ctx->add_mesh(std::move(mesh), true);
    if (id) {
      s.mesh = *id;
      s.shared = shared;
    } else {
      core::log("planet")->error("mesh del chunk non caricata: {}", id.error().what());
    }
  }
  s.entity = w.spawn(engine::Transform{}, engine::Visibility::Hidden, TerrainChunk{key});
  if (s.mesh.valid() && material.valid()) {
    w.insert(s.entity, engine::render::Mesh3d{s.mesh});
    w.insert(s.entity, engine::render::MeshMaterial3d{material});
  }
  if (!terrain) w.insert(s.entity, engine::render::NotShadowCaster{});
  return s;
}

void release_surface(engine::World& w, const ChunkSurface& s) {
  // The entity goes first, so that it no longer names the mesh when the mesh is removed.
  w.despawn_recursive(s.entity);
  if (s.mesh.valid()) {
    if (auto* ctx = w.get_resource_mut<RenderContext>()) ctx->remove_mesh(s.mesh);
  }
}

// The columns send local x to forward, y to up and z to their cross product. Just z is normalised
// here, so forward and up must come as perpendicular unit vectors for the matrix to be a rotation.
glm::quat tree_rotation(const core::Vec3f& forward, const core::Vec3f& up) {
  const core::Vec3f z = core::normalize_or_zero(glm::cross(forward, up));
  return glm::quat_cast(glm::mat3(forward, up, z));
}

}  // namespace

void release_chunk(engine::World& w, const ChunkEntities& e) {
  release_surface(w, e.terrain);
  if (e.water) release_surface(w, *e.water);
  if (e.river) release_surface(w, *e.river);
  if (e.tree_root) w.despawn_recursive(*e.tree_root);
}

void rebuild_chunks(engine::World& w, bool drop_tree_layers, const std::function<bool(const core::TileKey&)>& which) {
  auto& heights = w.resource_mut<core::TerrainHeights>();
  auto& store = w.resource_mut<ChunkStore>();
  if (drop_tree_layers) w.resource_mut<PendingTreeLayers>().layers.clear();
  std::vector<ChunkEntry> dropped;
  if (!which) {
    heights.tiles.clear();
    for (auto& [key, entry] : store.take_all()) dropped.push_back(std::move(entry));
  } else {
    // take erases from the map, which would invalidate the iterator of a running loop, so the keys
    // are copied out first.
    std::vector<core::TileKey> keys;
    for (const auto& [key, entry] : store.entries()) {
      if (which(key)) keys.push_back(key);
    }
    for (const core::TileKey& key : keys) {
      heights.tiles.erase(key);
      dropped.push_back(std::move(*store.take(key)));
    }
  }
  // Pending builds are cancelled as their tasks go with the entries.
  for (const ChunkEntry& e : dropped) {
    if (e.state == ChunkState::Ready) release_chunk(w, e.entities);
  }
}

// Frames of 0.016, 0.2 and 1 second give 0.004, 0.02 and 0.05: the first is raised to the minimum,
// the last cut to the maximum. A frame time that is not finite counts as no share and gives the
// minimum.
double completion_budget(double previous_frame) {
  const double share = std::isfinite(previous_frame) ? kCompletionFrameShare * previous_frame : 0.0;
  return std::clamp(share, kCompletionBudgetSeconds, kMaxCompletionBudgetSeconds);
}

void poll_chunk_tasks(engine::World& w) {
  // Runs first, so the surfaces spawned below pick up the new steps at once.
  follow_detail_levels(w);
  auto& store = w.resource_mut<ChunkStore>();
  const float now = w.resource<engine::Time>().elapsed_secs();
  std::vector<core::TileKey> done;
  for (const auto& [key, entry] : store.entries()) {
    // Picks up Pending builds and retries of Empty tiles alike, since both keep their task in the
    // entry.
    if (entry.task.valid() && entry.task.is_finished()) done.push_back(key);
  }
  const double until = engine::monotonic_seconds() + completion_budget(w.resource<engine::Time>().delta);
  const MaterialId terrain = material_of<grass::GrassExtension, TerrainMaterial>(w);
  const MaterialId water = material_of<ocean::WaterExtension, ocean::WaterMaterialHandle>(w);
  const MaterialId river = material_of<rivers::RiverExtension, rivers::RiverMaterialHandle>(w);
  for (std::size_t i = 0; i < done.size(); ++i) {
    // The i > 0 test lets one build through however late it is, so loading moves on even when a
    // single upload exceeds the budget. Builds past the break stay in the store with their
    // finished tasks and are found again next frame.
    if (i > 0 && engine::monotonic_seconds() >= until) break;
    const core::TileKey& key = done[i];
    ChunkEntry* entry = w.resource_mut<ChunkStore>().find(key);
    if (entry->task.failed())
      core::log("planet")->error("costruzione del chunk {}/{}/{}_{} fallita", key.face, key.level, key.x, key.y);
    std::optional<std::optional<BuiltChunk>> result = entry->task.poll();
    // The outer optional is empty without a result from the task, the inner one when the build
    // gave nothing. Either way the tile becomes Empty and may be tried again 10 seconds on: now
    // 100 gives retry_at 110.
    if (!result || !*result) {
      w.resource_mut<ChunkStore>().set_empty(key, now + kEmptyRetrySeconds);
      continue;
    }
    BuiltChunk& built = **result;
    w.resource_mut<core::TerrainHeights>().tiles[key] = std::move(built.heights);
    ChunkEntities entities;
    entities.terrain = spawn_surface(w, key, std::move(built.terrain), terrain, Surface::Terrain);
    if (built.water) entities.water = spawn_surface(w, key, std::move(*built.water), water, Surface::Water);
    if (built.river) entities.river = spawn_surface(w, key, std::move(*built.river), river, Surface::River);
    if (built.trees) {
      w.resource_mut<PendingTreeLayers>().layers.push_back({std::move(*built.trees), key, built.winter});
    }
    // Comes last, once the entities exist: from here on eviction and apply_visibility act on them.
    // Setting Ready also drops the spent task.
    w.resource_mut<ChunkStore>().set_ready(key, entities);
  }
}

void spawn_pending_tree_layers(engine::World& w) {
  auto& pending = w.resource_mut<PendingTreeLayers>().layers;
  if (pending.empty()) return;
  const auto* cam = w.get_resource<camera::OrbitCam>();
  const core::Vec3f camera = cam ? core::Vec3f(cam->position()) : core::Vec3f(0.0f);
  const float far = foliage_level(w.resource<PlanetConfig>().foliage).far_distance;
  const float far2 = far * far;
  const auto* meshes = w.get_resource<trees::TreeModelMeshes>();
  const auto* material = w.get_resource<trees::TreeMaterialHandle>();
  const auto* sources = w.get_resource<PlanetSources>();
  const FelledTrees* felled = sources ? sources->felled_trees.get() : nullptr;
  std::size_t budget = kTreeSpawnBudget;
  while (!pending.empty()) {
    PendingTreeLayer layer = std::move(pending.back());
    pending.pop_back();
    ChunkEntry* entry = w.resource_mut<ChunkStore>().find(layer.key);
    // A layer can outlive its chunk: the tile may have been evicted or be building again since.
    // Such a layer, or a second one for a chunk that has its trees, is thrown away and costs no
    // budget.
    if (!entry || entry->state != ChunkState::Ready || entry->entities.tree_root) continue;
    // An empty layer costs 1, so a long queue of them still uses up the budget.
    const std::size_t cost = std::max<std::size_t>(layer.trees.size(), 1);
    if (meshes && !meshes->models.empty()) {
      const engine::Entity root = w.spawn(engine::Transform{}, engine::Visibility::Hidden, trees::TreeChunkRoot{});
      for (const TreeInstance& t : layer.trees) {
        // Felled after the layer was built: it must not stand again.
        if (felled && felled->contains(t.id)) continue;
        // In a winter layer, trees with flag 0 show their variant: model 3 and variant 7 draw 7,
        // while flag 1 keeps 3. Outside winter the model is drawn.
        const bool alternate = layer.winter && t.flag == 0;
        const auto m = static_cast<std::uint16_t>(alternate ? t.variant : t.model);
        const core::Vec3f d = t.position - camera;
        const bool is_far = glm::dot(d, d) > far2;
        const engine::render::MeshId mesh = meshes->shown(m, is_far);
        if (!mesh.valid()) continue;
        engine::Transform tf;
        tf.translation = glm::dvec3(t.position);
        tf.rotation = tree_rotation(t.forward, t.up);
        tf.scale = glm::vec3(t.scale);
        const trees::Tree tree_value{t.id,
                                     {static_cast<std::uint16_t>(t.model), static_cast<std::uint16_t>(t.variant)},
                                     t.flag != 0,
                                     alternate,
                                     is_far};
        // Inherited makes the tree follow the root, so apply_visibility switches a whole layer
        // through one entity.
        const engine::Entity tree =
            w.spawn(tf, engine::Visibility::Inherited, tree_value, engine::render::NotShadowCaster{});
        if (material) {
          w.insert(tree, engine::render::Mesh3d{mesh});
          w.insert(tree, engine::render::MeshMaterial3d{material->material});
        }
        w.set_parent(tree, root);
        if (auto* index = w.get_resource_mut<trees::TreeIndex>()) index->add(t.id, tree);
      }
      // Recorded so that release_chunk can despawn the trees and a later layer for this tile is
      // refused.
      w.resource_mut<ChunkStore>().find(layer.key)->entities.tree_root = root;
    }
    // Checked after spawning, so a layer is never cut in half. With layers of 300 trees the budget
    // of 800 goes to 500, then 200, and the third layer ends the frame at 900 trees.
    if (budget <= cost) break;
    budget -= cost;
  }
}

void apply_visibility(engine::Res<ChunkStore> store, engine::Res<RenderSet> render, engine::Res<LayerToggles> layers,
                      engine::Query<engine::Mut<engine::Visibility>> visibility) {
  auto show = [&](engine::Entity e, bool on) {
    if (auto v = visibility.get(e)) v->set_if_neq(on ? engine::Visibility::Inherited : engine::Visibility::Hidden);
  };
  for (const auto& [key, entry] : store->entries()) {
    // Chunks that are not Ready have nothing to show. Ready ones outside the render set are
    // hidden, not removed, so they can return without a build.
    if (entry.state != ChunkState::Ready) continue;
    const bool drawn = render->tiles.contains(key);
    show(entry.entities.terrain.entity, drawn && layers->terrain);
    if (entry.entities.water) show(entry.entities.water->entity, drawn && layers->water);
    if (entry.entities.river) show(entry.entities.river->entity, drawn && layers->river);
    if (entry.entities.tree_root) show(*entry.entities.tree_root, drawn && layers->trees);
  }
}

std::vector<core::TileKey> stale_chunks(const ChunkStore& store, const RenderSet& render, float now) {
  std::vector<core::TileKey> out;
  auto evictable = [&](const core::TileKey& key, const ChunkEntry& e, float age) {
    // Levels 0 to 2 are never evicted, nor are drawn tiles or Pending builds.
    return key.level >= 3 && now - e.last_used > age && !render.tiles.contains(key) && e.state != ChunkState::Pending;
  };
  for (const auto& [key, e] : store.entries()) {
    if (evictable(key, e, kChunkMaxAgeSeconds)) out.push_back(key);
  }
  const std::size_t left = store.size() - out.size();
  if (left <= kStoreTrimAbove) return out;
  std::vector<std::pair<float, core::TileKey>> candidates;
  for (const auto& [key, e] : store.entries()) {
    // Chunks past the 30 seconds are in `out` already; skipping them here keeps a key from being
    // listed twice.
    if (evictable(key, e, kTrimMinAgeSeconds) && !(now - e.last_used > kChunkMaxAgeSeconds)) {
      candidates.emplace_back(e.last_used, key);
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // left is above 3600 here, so the subtraction cannot wrap. With 3650 left, up to 650 go; with
  // fewer candidates the store stays above 3000.
  const std::size_t n = std::min(candidates.size(), left - kStoreTrimTo);
  for (std::size_t i = 0; i < n; ++i) out.push_back(candidates[i].second);
  return out;
}

void evict_stale_chunks(engine::World& w) {
  const float now = w.resource<engine::Time>().elapsed_secs();
  const std::vector<core::TileKey> doomed = stale_chunks(w.resource<ChunkStore>(), w.resource<RenderSet>(), now);
  for (const core::TileKey& key : doomed) {
    w.resource_mut<core::TerrainHeights>().tiles.erase(key);
    std::optional<ChunkEntry> e = w.resource_mut<ChunkStore>().take(key);
    if (e && e->state == ChunkState::Ready) release_chunk(w, e->entities);
  }
}

void update_debug_stats(engine::Res<ChunkStore> store, engine::Res<RenderSet> render,
                        engine::ResMut<DebugStats> stats) {
  std::uint32_t loading = 0;
  // The comparison adds 0 or 1. A retry keeps its tile Empty and is not counted as loading.
  for (const auto& [key, e] : store->entries()) loading += e.state == ChunkState::Pending;
  stats->visible = static_cast<std::uint32_t>(render->tiles.size());
  stats->cached = static_cast<std::uint32_t>(store->size());
  stats->loading = loading;
}

}  // namespace quarn::plugins::planet
