/*
 * Wires the drawn trees into the engine: it loads the shared models, prepares their meshes and
 * material, and keeps spawned trees up to date until they are felled. Before startup the model
 * store is read and the material made from it; at startup the store becomes shared meshes plus a
 * catalog for the planet sources. During updates, timed systems refresh lighting and swap meshes,
 * while a chained group applies server cuts, the pick command and the fall animation. Both ways of
 * felling go through fell_instances, which uses the TreeIndex to find the copies sharing an id.
 * After the updates, the material id is published once the GPU has it, and trees without a mesh
 * are completed.
 */
#include "world/trees/trees_plugin.hpp"

#include <algorithm>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "kit/stats/stats_types.hpp"
#include "shared/console_registry.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/clock/clock_plugin.hpp"
#include "world/planet/planet_config.hpp"
#include "world/planet/planet_sources.hpp"
#include "world/trees/felling.hpp"
#include "world/trees/tree_lod.hpp"
#include "world/trees/tree_meshes.hpp"
#include "world/weather/wind.hpp"
#include "quarn/core/asset_source.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/log_limit.hpp"
#include "quarn/engine/diagnostics.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::plugins::trees {

namespace {

auto logger() { return core::log("trees"); }

// What the forest layers pick from: flags and lists of the loaded models.
std::shared_ptr<const planet::TreeCatalog> catalog_of(const tree_models::TreeModelStore& store) {
  // The position in a list is its meaning: kinds holds broadleaf, large, slender in that order,
  // and variants holds dead, then dead_large. Reordering either changes what an index selects. The
  // narrowing to signed 16 bits loses nothing, since model indices come from a table of 21
  // entries. The stump is not part of the catalog; it travels separately as StumpModel.
  auto c = std::make_shared<planet::TreeCatalog>();
  for (const auto& m : store.models) c->models.push_back({std::uint8_t(m.slender), std::uint8_t(m.large)});
  auto to16 = [](const std::vector<std::uint16_t>& l) { return std::vector<std::int16_t>(l.begin(), l.end()); };
  c->kinds = {to16(store.broadleaf), to16(store.large), to16(store.slender)};
  c->variants = {to16(store.dead), to16(store.dead_large)};
  return c;
}

// Until the GPU material exists (it waits for its images), the forest layers
// spawn no drawn trees; once it does its id is published. An atlas that
// cannot be loaded is replaced by one flat texel, with one message.
void publish_tree_material(engine::World& w) {
  const auto* asset = w.get_resource<TreeMaterialAsset>();
  if (!asset) return;
  if (const auto* server = w.get_resource<engine::AssetServer>()) {
    auto* materials = w.get_resource_mut<engine::Assets<TreeMaterial>>();
    const TreeMaterial* m = materials ? materials->get(asset->handle) : nullptr;
    // Runs before the early return on a published handle, so an atlas that fails late is still
    // replaced after trees are already drawn.
    if (m && server->load_state(m->atlas) == engine::LoadState::Failed) {
      const auto error = server->load_error(m->atlas.id().index);
      logger()->error("[alberi] atlante colori non caricato ({}): tinta piatta al suo posto",
                      error.value_or("errore sconosciuto"));
      auto flat = w.resource_mut<engine::Assets<engine::Image>>().add(fallback_atlas_image());
      // Storing the new handle also ends the repair: the next run asks for the load state of the
      // flat image, no longer that of the failed atlas.
      if (TreeMaterial* mm = w.resource_mut<engine::Assets<TreeMaterial>>().get_mut(asset->handle)) mm->atlas = flat;
    }
  }
  if (w.contains_resource<TreeMaterialHandle>()) return;
  // An id that is not valid yet inserts nothing, so the next frame asks again; after the first
  // valid one the check above stops the polling.
  const engine::render::MaterialId id = material::gpu_custom_material(w, asset->handle);
  if (id.valid()) w.insert_resource(TreeMaterialHandle{id});
}

// Trees spawned before the material existed get their mesh and material now.
void attach_tree_meshes(std::optional<engine::Res<TreeMaterialHandle>> material,
                        std::optional<engine::Res<TreeModelMeshes>> meshes,
                        engine::Query<engine::Entity, Tree, engine::Without<engine::render::Mesh3d>> bare,
                        engine::Commands commands) {
  // Both resources are needed to complete a tree. Until they exist the trees stay bare and keep
  // matching the query.
  if (!material || !meshes) return;
  for (auto [e, tree] : bare) {
    const engine::render::MeshId mesh = (*meshes)->shown(tree.shown_model(), tree.impostor);
    // A tree whose model has no usable mesh is left as it is and looked at again next frame.
    // Inserting Mesh3d takes a tree out of this query, so finished trees cost nothing here.
    if (!mesh.valid()) continue;
    commands.entity(e).insert(engine::render::Mesh3d{mesh}).insert(engine::render::MeshMaterial3d{(*material)->material});
  }
}

// Writes the per-frame inputs of the one material shared by the trees: wind, sun, season and level
// of detail. Without a clock or a planet configuration it falls back to default-constructed ones,
// so the material still gets defined values.
void update_tree_lighting(engine::Res<weather::Wind> wind, std::optional<engine::Res<clock::GameClock>> clock,
                          std::optional<engine::Res<planet::PlanetConfig>> config,
                          std::optional<engine::Res<TreeMaterialAsset>> asset,
                          engine::ResMut<engine::Assets<TreeMaterial>> materials) {
  if (!asset) return;
  TreeMaterial* m = materials->get_mut((*asset)->handle);
  if (!m) return;
  const double t = clock ? (*clock)->time : clock::GameClock{}.time;
  m->wind = tree_wind(wind->direction, wind->strength);
  m->sun = tree_sun(t);
  // Only x carries data. It is the same winter_north value that seasonal_swap hands to
  // swap_seasons, so the shading and the choice of mesh follow one season.
  m->season = glm::vec4(winter_north(t), 0.0f, 0.0f, 0.0f);
  // Built from the same foliage settings, with the same default, that impostor_swap passes on;
  // change both together or the material and the mesh swap will disagree.
  m->lod = tree_lod(config ? (*config)->foliage : planet::PlanetConfig{}.foliage);
}

// Hands the camera position and foliage settings to swap_impostors, which works on the trees'
// meshes. The cursor is local to this system and lives on between runs; seasonal_swap has its own,
// so neither disturbs the other's progress.
void impostor_swap(std::optional<engine::Res<camera::OrbitCam>> cam, std::optional<engine::Res<TreeModelMeshes>> meshes,
                   std::optional<engine::Res<planet::PlanetConfig>> config, engine::Local<SwapCursor> cursor,
                   TreeQuery trees) {
  if (!cam || !meshes) return;
  const glm::vec3 camera = glm::vec3((*cam)->position());
  swap_impostors(trees, **meshes, camera, config ? (*config)->foliage : planet::PlanetConfig{}.foliage, *cursor);
}

void seasonal_swap(std::optional<engine::Res<clock::GameClock>> clock,
                   std::optional<engine::Res<TreeModelMeshes>> meshes, engine::Local<SwapCursor> cursor,
                   TreeQuery trees) {
  if (!meshes) return;
  const double t = clock ? (*clock)->time : clock::GameClock{}.time;
  swap_seasons(trees, **meshes, winter_north(t), *cursor);
}

// Counts the trees and how many are shown as cards, logs the card share when card_share_line
// returns a line, and feeds the statistics. The bucket persists between runs as that function's
// memory of what it last reported.
void measure_trees(engine::Query<Tree> trees, std::optional<engine::Res<TreeModelMeshes>> meshes,
                   engine::Res<TreesDiag> diag, std::optional<engine::ResMut<engine::DiagnosticsStore>> store,
                   engine::Local<std::uint32_t> bucket) {
  TreeCount c;
  for (const Tree& t : trees) {
    ++c.trees;
    c.cards += t.impostor ? 1 : 0;
  }
  if (auto line = card_share_line(c, *bucket)) core::tagged("alberi", "{}", *line);
  // The log line above does not depend on the diagnostics store, so it still appears when there is
  // none or it is empty.
  if (!store || (*store)->empty()) return;
  const double now = engine::monotonic_seconds();
  // The estimates are a fixed size per tree plus the shared mesh bytes. With 1000 trees and
  // 2,000,000 shared bytes, RAM is 16,000 + 2,000,000 = 2,016,000 and VRAM is 64,000 + 2,000,000 =
  // 2,064,000.
  const double n = double(c.trees);
  (*store)->add(diag->count, n, now);
  // The shared meshes are held twice: on the GPU, and on the CPU for picking.
  const double shared = meshes ? double((*meshes)->bytes) : 0.0;
  (*store)->add(diag->ram, 16.0 * n + shared, now);
  (*store)->add(diag->vram, 64.0 * n + shared, now);
}

using TreeRows = engine::Query<engine::Entity, Tree, engine::Transform, engine::Opt<engine::InheritedVisibility>>;

// What a felling spawns in place of the tree.
struct FellingLook {
  // Members are references to the calling system's parameters, so a FellingLook must not outlive
  // the call it is built for.
  std::optional<engine::Res<TreeMaterialHandle>>& material;
  std::optional<engine::Res<TreeModelMeshes>>& meshes;
  const StumpModel& stump;
  // In elapsed engine seconds, the same clock fall_animation compares with remove_at.
  float now = 0.0f;
};

// Takes every instance of `id` (the copies of coarser and finer chunks) out
// of the index and despawns it; `drawn`, else the first instance drawn, is
// replaced by a falling trunk and a stump. Nothing when the index has no
// instance of the id. Says whether a trunk fell in its place.
bool fell_instances(TreeIndex& ix, std::uint64_t id, std::optional<engine::Entity> drawn, TreeRows& trees,
                    const FellingLook& look, engine::Commands& commands) {
  // Extracting the node removes the id from the index and hands over its entity list in one step,
  // so the loop below can erase from by_entity without touching a list still stored in the index.
  auto node = ix.by_id.extract(id);
  std::vector<engine::Entity> instances = node.empty() ? std::vector<engine::Entity>{} : std::move(node.mapped());
  // A picked tree is felled even if the index does not list it under this id.
  if (drawn && std::find(instances.begin(), instances.end(), *drawn) == instances.end()) instances.push_back(*drawn);
  bool replaced = false;
  for (engine::Entity e : instances) {
    ix.by_entity.erase(e);
    auto row = trees.get(e);
    if (!row) continue;
    auto [entity, tree, tf, vis] = *row;
    // With a picked entity only that one may become the trunk; otherwise the first visible copy
    // does, and a copy without a visibility component counts as visible. For copies 7 and 9 with 9
    // picked, 7 just disappears and 9 is replaced by the trunk and stump.
    const bool chosen = drawn ? e == *drawn : !vis || vis->visible;
    // Without material or meshes nothing can be drawn in the tree's place, yet the copies are
    // still despawned below and the result is false.
    if (!replaced && chosen && look.material && look.meshes) {
      spawn_felled_tree(commands, (*look.material)->material, **look.meshes, look.stump.index, tree, tf, look.now);
      replaced = true;
    }
    commands.entity(e).despawn();
  }
  return replaced;
}

// The server's felled and regrown trees: the felled set first, then each
// felled standing tree is replaced (its drawn instance by a trunk and a
// stump; every instance of the id despawned), through the id index.
void apply_server_cuts(engine::MessageReader<TreesMsg> messages, engine::RemovedComponents<Tree> removed,
                       engine::ResMut<TreeIndex> index, std::optional<engine::Res<planet::PlanetSources>> sources,
                       std::optional<engine::Res<TreeMaterialHandle>> material,
                       std::optional<engine::Res<TreeModelMeshes>> meshes, engine::Res<StumpModel> stump,
                       engine::Res<engine::Time> time, TreeRows trees, engine::Commands commands,
                       engine::Local<core::LogLimiter> over_bound) {
  // Done ahead of the early return, so entities that lost their Tree leave the index even in
  // frames with no message, and the lookups below do not find them.
  for (engine::Entity e : removed) index.bypass_change_detection().remove(e);
  // All messages waiting this frame are merged into one batch: a Reset sets a flag, and the id
  // lists are appended in arrival order.
  CutBatch batch;
  for (const TreesMsg& m : messages.read()) {
    if (std::holds_alternative<TreesMsg::Reset>(m.value)) batch.reset = true;
    if (const auto* f = std::get_if<TreesMsg::Felled>(&m.value)) {
      batch.felled.insert(batch.felled.end(), f->ids.begin(), f->ids.end());
    }
    if (const auto* r = std::get_if<TreesMsg::Regrown>(&m.value)) {
      batch.regrown.insert(batch.regrown.end(), r->ids.begin(), r->ids.end());
    }
  }
  if (!batch.reset && batch.regrown.empty() && batch.felled.empty()) return;
  if (sources && (*sources)->felled_trees) {
    // Regrown ids matter only here: they change the felled set, and this system spawns no tree for
    // them.
    const std::size_t dropped = (*sources)->felled_trees->apply(batch.reset, batch.regrown, batch.felled);
    if (dropped != 0) {
      if (auto held = over_bound->admit(time->elapsed)) {
        logger()->warn("il server manda più di {} alberi abbattuti: {} ignorati{}", planet::kMaxFelledTrees, dropped,
                       core::left_out_note(*held));
      }
    }
  }
  // The elapsed time is taken once, so trunks felled in the same frame share one starting time.
  const FellingLook look{material, meshes, *stump, time->elapsed_secs()};
  std::size_t fallen = 0;
  // Taken out of the index whole: a repeated id finds nothing the second time.
  for (std::uint64_t id : batch.felled) {
    // No entity is picked, so the visible copy is chosen. Ids whose copies are all hidden or
    // absent are not counted as fallen.
    if (fell_instances(index.bypass_change_detection(), id, {}, trees, look, commands)) ++fallen;
  }
  // One line a frame at most: the trees seen falling.
  if (fallen > 0) core::tagged("alberi", "{} abbattuti dal server", fallen);
}

// "/treepick": fells the drawn tree nearest to the camera's focus, with every
// hidden copy of it, on this client alone.
void chop_input(engine::MessageReader<TreePickCommand> commands_in,
                std::optional<engine::Res<camera::OrbitCam>> cam, std::optional<engine::Res<planet::PlanetSources>> sources,
                std::optional<engine::Res<TreeMaterialHandle>> material,
                std::optional<engine::Res<TreeModelMeshes>> meshes, engine::Res<StumpModel> stump,
                engine::Res<engine::Time> time, engine::ResMut<TreeIndex> index, TreeRows trees,
                engine::Commands commands) {
  bool pick = false;
  // Drains the queue first, so several commands in one frame fell a single tree, and a command
  // given without a camera is consumed rather than kept for later.
  for ([[maybe_unused]] const TreePickCommand& c : commands_in.read()) pick = true;
  if (!pick || !cam) return;
  const float lat = static_cast<float>((*cam)->lat), lon = static_cast<float>((*cam)->lon);
  // Unit direction from latitude and longitude in radians, with y as the polar axis: latitude 0
  // and longitude 0 give (0, 0, 1), and latitude pi/2 gives (0, 1, 0).
  const glm::vec3 focus(std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon));
  std::vector<glm::vec3> positions;
  std::vector<engine::Entity> entities;
  for (auto [e, tree, tf, vis] : trees) {
    if (vis && !vis->visible) continue;  // a copy the player does not see
    // The two vectors grow in step, so the index returned by nearest_to_focus also selects the
    // entity.
    positions.push_back(glm::vec3(tf.translation));
    entities.push_back(e);
  }
  const auto nearest = nearest_to_focus(positions, focus);
  if (!nearest) {
    logger()->info("nessun albero abbastanza vicino da tagliare");
    return;
  }
  const engine::Entity e = entities[*nearest];
  std::uint64_t id = 0;
  if (auto row = trees.get(e)) {
    auto [entity, tree, tf, vis] = *row;
    id = tree.id;
  }
  const std::uint64_t ids[] = {id};
  // Recorded in the felled set before the entities go, as for server cuts, but with no reset and
  // nothing regrown.
  if (sources && (*sources)->felled_trees) (*sources)->felled_trees->apply(false, {}, ids);
  fell_instances(index.bypass_change_detection(), ids[0], e, trees, {material, meshes, *stump, time->elapsed_secs()},
                 commands);
  logger()->info("albero abbattuto");
}

// Moves the falling trunks and removes trunks and stumps whose time is up.
void fall_animation(engine::Res<engine::Time> time,
                    engine::Query<engine::Entity, engine::Mut<FallingTree>, engine::Mut<engine::Transform>> trunks,
                    engine::Query<engine::Entity, StumpDecay> stumps, engine::Commands commands) {
  const float dt = time->delta_secs(), now = time->elapsed_secs();
  for (auto [e, fall, tf] : trunks) {
    if (step_fall(*fall, dt)) {
      // Rebuilt from the stored base rotation instead of adding to the current one, so rounding
      // errors do not pile up. The base rotation applies first, then the tilt about the fall axis.
      tf->rotation = glm::angleAxis(fall.read().angle, fall.read().axis) * fall.read().base_rotation;
    } else if (now >= fall.read().remove_at) {
      // Reached only when step_fall reports no further movement, so a trunk still falling is not
      // removed even past its time.
      commands.entity(e).despawn();
    }
  }
  for (auto [e, decay] : stumps) {
    if (now >= decay.remove_at) commands.entity(e).despawn();
  }
}

}  // namespace

void load_tree_models(engine::World& w) {
  if (w.contains_resource<TreeModels>()) return;
  const auto* server = w.get_resource<engine::AssetServer>();
  // The reader holds a plain pointer to the asset server and is used only during the load below.
  // Without a server it reads from the local assets folder.
  tree_models::ReadAsset read = [server](std::string_view path) -> core::Result<std::vector<std::uint8_t>> {
    if (server) return server->read_bytes(path);
    return core::read_asset_bytes(std::filesystem::path("assets") / path);
  };
  auto store = std::make_shared<const tree_models::TreeModelStore>(tree_models::load_tree_model_store(read));
  // Must come before the next line, which moves the store pointer away. It replaces the default
  // StumpModel that build registered.
  w.insert_resource(StumpModel{store->stump});
  w.insert_resource(TreeModels{std::move(store)});
}

void setup_tree_material(engine::World& w) {
  if (w.contains_resource<TreeMaterialAsset>()) return;
  TreeMaterial m;
  auto& images = w.resource_mut<engine::Assets<engine::Image>>();
  const auto* models = w.get_resource<TreeModels>();
  if (models && models->store) {
    const auto& s = *models->store;
    m.impostor = images.add(impostor_image(s.impostor_pixels, s.impostor_size, s.impostor_layers, s.impostor_mips));
  } else {
    // Without loaded models the material still gets an impostor image, declared as one layer of
    // one pixel with one mip.
    m.impostor = images.add(impostor_image({}, 1, 1, 1));
  }
  if (auto* server = w.get_resource_mut<engine::AssetServer>()) {
    m.atlas = server->load<engine::Image>(std::string(tree_models::kTreeAtlasPath));
  } else {
    m.atlas = w.resource_mut<engine::Assets<engine::Image>>().add(fallback_atlas_image());
  }
  auto handle = material::add_custom_material(w, std::move(m));
  w.insert_resource(TreeMaterialAsset{handle});
}

void build_model_meshes(engine::World& w) {
  auto& out = w.resource_mut<TreeModelMeshes>();
  if (!out.models.empty()) return;
  const auto* models = w.get_resource<TreeModels>();
  if (!models || !models->store) {
    logger()->warn("[alberi] modelli non pronti allo Startup: nessuna mesh condivisa");
    return;
  }
  const auto& store = *models->store;
  // Set before the renderer check, so a headless run still gives the forest layers their catalog.
  if (auto* sources = w.get_resource_mut<planet::PlanetSources>()) sources->set_tree_catalog(catalog_of(store));
  auto* ctx = w.get_resource_mut<engine::render::RenderContext>();
  if (!ctx || !ctx->renderer) return;  // headless: nothing to draw with
  TreeModelMeshes meshes;
  for (std::size_t i = 0; i < store.models.size(); ++i) {
    const auto& m = store.models[i];
    engine::render::MeshId full, card;
    engine::render::Aabb box;
    // An empty slot, left by a model that failed to load, skips mesh creation but still pushes
    // invalid ids and a default box. This keeps models, cards and bounds indexed exactly like
    // store.models.
    if (!m.indices.empty()) {
      engine::render::MeshData data = full_tree_mesh(m);
      // Copied now because the mesh data is moved into the renderer just below.
      box = data.aabb;
      // Both keep their CPU copy: a wood-cutting order finds its tree by a
      // ray cast against them. A mesh the renderer refuses keeps its slot,
      // invalid, so later indices stay aligned.
      if (auto id = ctx->add_mesh(std::move(data))) full = *id;
      else logger()->error("[alberi] mesh del modello {} rifiutata: {}", i, id.error().what());
      if (auto id = ctx->add_mesh(tree_card_mesh(m, static_cast<std::uint16_t>(i)))) card = *id;
      meshes.bytes += tree_mesh_bytes(m);
    }
    meshes.models.push_back(full);
    meshes.cards.push_back(card);
    meshes.bounds.push_back(box);
  }
  w.resource_mut<TreeModelMeshes>() = std::move(meshes);
  const auto& done = w.resource<TreeModelMeshes>();
  core::tagged("alberi", "{} mesh-modello condivise + altrettanti cartoncini, ~{} KB VRAM (instancing)",
               done.models.size(), done.bytes / 1024);
}

void TreesPlugin::build(engine::App& app) const {
  app.add_plugins(material::CustomMaterialPlugin<TreeMaterial>{});
  // Wind and the TreesMsg queue are added only when absent, so an instance registered earlier is
  // kept. update_tree_lighting takes Wind as a required resource and depends on this.
  if (!app.world().contains_resource<weather::Wind>()) app.init_resource<weather::Wind>();
  app.init_resource<TreeModelMeshes>()
      .init_resource<TreeIndex>()
      .init_resource<StumpModel>();
  if (!app.world().contains_resource<engine::Messages<TreesMsg>>()) app.add_message<TreesMsg>();
  app.add_message<TreePickCommand>();
  console::add_console_command(app, {"/treepick", "select the nearest tree (debug)", protocol::Role::User, 150,
                                     [](const console::CommandLine&, console::CommandOutput& out) {
                                       return out.emit(TreePickCommand{});
                                     }});
  // Listed by the statistics overlay with the other domains.
  const stats::DomainPaths paths = stats::register_stats_domain(app, "trees");
  app.insert_resource(TreesDiag{paths.count, paths.ram, paths.vram});
  // The order is required: the material takes its impostor image from the store loaded just before
  // it.
  app.add_systems(engine::PreStartup, engine::chain(load_tree_models, setup_tree_material));
  app.add_systems(engine::Startup, build_model_meshes);
  // Runs after the clock systems so that sun and season use this frame's time; seasonal_swap is
  // ordered the same way.
  app.add_systems(engine::Update,
                  engine::systems(update_tree_lighting).after<clock::ClockSystems>().run_if(engine::on_timer(0.25)));
  app.add_systems(engine::Update, engine::systems(impostor_swap).run_if(engine::on_timer(0.2)));
  app.add_systems(engine::Update,
                  engine::systems(seasonal_swap).after<clock::ClockSystems>().run_if(engine::on_timer(0.5)));
  app.add_systems(engine::Update, engine::systems(measure_trees).run_if(engine::on_timer(0.5)));
  app.add_systems(engine::Update, engine::chain(apply_server_cuts, chop_input, fall_animation));
  // Chained so that a material id published this frame can be attached to the waiting trees in the
  // same frame.
  app.add_systems(engine::PostUpdate, engine::chain(publish_tree_material, attach_tree_meshes));
}

}  // namespace quarn::plugins::trees
