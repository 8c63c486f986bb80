/*
 * Checks what happens to a chunk once its build has been started: completion, showing and hiding,
 * eviction, tree layers, and the rebuilds that commands and settings bring. Chain sets up a
 * headless app with the planet's systems in order. A test puts finished or held tasks into the
 * ChunkStore, names the drawn tiles in the RenderSet, calls update() and reads the resources and
 * entities the systems left. ChunkStore is the state the systems share; published heights, queued
 * tree layers and the configuration have to stay in step with it. Rules such as stale_chunks and
 * completion_budget are called directly.
 */
#include "world/planet/chunk_systems.hpp"
#include "world/planet/planet_sources.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <thread>

#include "env_guard.hpp"
#include "test_dir.hpp"
#include "wait_until.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/graphics/graphics_plugin.hpp"
#include "world/planet/planet_tuning.hpp"
#include "world/trees/tree_assets.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::plugins::planet {
namespace {

using Cmd = PlanetCommand;

// The planet's chain after the walk, in a headless app without a renderer.
struct Chain {
  engine::App app;
  // w refers into app, so app has to be declared first, and a copied Chain would still point at
  // the world of the first one.
  engine::World& w = app.world();
  Chain() {
    app.add_plugins(engine::MinimalPlugins{});
    app.insert_resource(engine::TimeUpdateStrategy::manual(1.0));
    app.init_resource<ChunkStore>()
        .init_resource<RenderSet>()
        .init_resource<core::TerrainHeights>()
        .init_resource<PendingTreeLayers>()
        .init_resource<LayerToggles>()
        .init_resource<DebugStats>()
        .init_resource<PlanetConfig>()
        .add_message<PlanetCommand>()
        .add_plugins(graphics::GraphicsPlugin{})
        .insert_resource(camera::OrbitCam::start_view("0,0,100"));
    // The order matters: settings and commands change the configuration before polling, polling
    // creates the entities that tree layers hang on and apply_visibility shows, and the statistics
    // come last so they count the frame's outcome. A chunk can thus finish and be shown in one
    // update.
    app.add_systems(engine::Update,
                    engine::chain(sync_graphics, tune_exaggeration, toggle_layers, poll_chunk_tasks,
                                  spawn_pending_tree_layers, apply_visibility, evict_stale_chunks, update_debug_stats));
  }
  ChunkStore& store() { return w.resource_mut<ChunkStore>(); }
  // A build task that finishes at once with `result`.
  ChunkTask finished(std::optional<BuiltChunk> result) {
    // Returns a copy of the captured result. Waiting here means the next update finds the task
    // done, so tests don't depend on the timing of the pool's threads.
    auto task = w.resource<engine::ComputeTaskPool>().spawn([r = std::move(result)] { return r; });
    EXPECT_TRUE(quarn::testing::wait_until([&] { return task.is_finished(); }))
        << "hung: the build task never finished";
    return task;
  }
  engine::Visibility visibility(engine::Entity e) {
    // A missing component fails the test but doesn't stop it, hence the fallback value in place of
    // a null dereference.
    const auto* v = w.get<engine::Visibility>(e);
    EXPECT_NE(v, nullptr);
    return v ? *v : engine::Visibility::Inherited;
  }
};

BuiltChunk a_chunk(bool water, bool river, std::size_t trees) {
  BuiltChunk b;
  b.heights.assign(4225, 1.0f);
  if (water) b.water.emplace();
  if (river) b.river.emplace();
  if (trees > 0) b.trees = std::vector<TreeInstance>(trees);
  return b;
}

TEST(ChunkCompletion, FinishedBuildsBecomeHiddenEntitiesShownWithTheirTiles) {
  Chain c;
  const core::TileKey full{1, 1, 4, 5}, bare{2, 1, 4, 5}, none{3, 1, 4, 5}, running{4, 1, 4, 5};
  c.store().start(full, c.finished(a_chunk(true, true, 3)), 0.0f);
  c.store().start(bare, c.finished(a_chunk(false, false, 0)), 0.0f);
  c.store().start(none, c.finished(std::nullopt), 0.0f);
  // Holds the fourth build open through the update, so that its entry is seen while still pending;
  // go lets the pool's thread end afterwards.
  std::atomic<bool> go{false};
  c.store().start(running, c.w.resource<engine::ComputeTaskPool>().spawn([&go] {
    EXPECT_TRUE(quarn::testing::wait_until([&go] { return go.load(); })) << "hung: the held build was never let go";
    return std::optional<BuiltChunk>();
  }),
                  0.0f);
  c.w.resource_mut<RenderSet>().tiles = {full};
  c.app.update();
  go = true;

  const ChunkEntry& f = *c.store().find(full);
  ASSERT_EQ(f.state, ChunkState::Ready);
  EXPECT_TRUE(f.entities.water && f.entities.river);
  EXPECT_EQ(c.visibility(f.entities.terrain.entity), engine::Visibility::Inherited) << "shown the frame it finished";
  EXPECT_TRUE(c.w.has<engine::render::NotShadowCaster>(f.entities.water->entity));
  EXPECT_FALSE(c.w.has<engine::render::NotShadowCaster>(f.entities.terrain.entity));
  EXPECT_TRUE(c.w.resource<core::TerrainHeights>().tiles.contains(full));
  EXPECT_EQ(c.w.resource<PendingTreeLayers>().layers.size(), 0u) << "no tree meshes: the layer is discarded";

  const ChunkEntry& b = *c.store().find(bare);
  EXPECT_EQ(b.state, ChunkState::Ready);
  EXPECT_FALSE(b.entities.water || b.entities.river);
  EXPECT_EQ(c.visibility(b.entities.terrain.entity), engine::Visibility::Hidden) << "not in this frame's set";

  // A build without a result leaves its entry in the store as Empty, so the tile still counts as
  // cached below; it publishes no heights.
  EXPECT_EQ(c.store().find(none)->state, ChunkState::Empty);
  EXPECT_FALSE(c.w.resource<core::TerrainHeights>().tiles.contains(none));
  EXPECT_EQ(c.store().find(running)->state, ChunkState::Pending);
  const DebugStats& s = c.w.resource<DebugStats>();
  EXPECT_EQ(s.visible, 1u);
  EXPECT_EQ(s.cached, 4u);
  EXPECT_EQ(s.loading, 1u);
}

// Completions are paced by time, not by a count: on a slow renderer frames are
// few, so quick completions must not wait for later frames.
TEST(ChunkCompletion, QuickCompletionsAreAllTakenInOneFrame) {
  Chain c;
  constexpr std::uint32_t kBuilds = 48;
  // Each task is done before it enters the store, so one update has 48 completions to take and
  // only their own cost can use up the budget.
  for (std::uint32_t i = 0; i < kBuilds; ++i) c.store().start({i, 3, 4, 6}, c.finished(a_chunk(false, false, 0)), 0.0f);
  c.app.update();
  const DebugStats& s = c.w.resource<DebugStats>();
  EXPECT_EQ(s.loading, 0u);
  EXPECT_EQ(c.w.resource<core::TerrainHeights>().tiles.size(), kBuilds);
}

// A few milliseconds at a normal frame rate; a share of the frame on a slow
// renderer, within a ceiling, so a long frame cannot make the next one longer
// without end.
TEST(ChunkCompletion, BudgetFollowsSlowFrames) {
  struct Case {
    double previous_frame, budget;
  };
  // A tenth of the previous frame, held between 0.004 and 0.05: 0.2 gives 0.02, while 4.0 would
  // give 0.4 and is cut to 0.05. Negative, NaN and infinite times say nothing about the frame rate
  // and get the floor, so infinity does not end up at the ceiling.
  for (const Case& c : {Case{0.0, 0.004}, Case{1.0 / 60.0, 0.004}, Case{0.2, 0.02}, Case{0.5, 0.05}, Case{4.0, 0.05},
                        Case{-1.0, 0.004}, Case{std::nan(""), 0.004}, Case{HUGE_VAL, 0.004}}) {
    EXPECT_DOUBLE_EQ(completion_budget(c.previous_frame), c.budget) << c.previous_frame;
  }
}

TEST(ChunkCompletion, LayerTogglesHideTheirSurfacesOnly) {
  Chain c;
  const core::TileKey key{1, 1, 4, 5};
  c.store().start(key, c.finished(a_chunk(true, true, 0)), 0.0f);
  c.w.resource_mut<RenderSet>().tiles = {key};
  c.w.resource_mut<LayerToggles>().terrain = false;
  c.app.update();
  const ChunkEntities e = c.store().find(key)->entities;
  EXPECT_EQ(c.visibility(e.terrain.entity), engine::Visibility::Hidden);
  EXPECT_EQ(c.visibility(e.water->entity), engine::Visibility::Inherited);
  EXPECT_EQ(c.visibility(e.river->entity), engine::Visibility::Inherited);
  // "/layer terrain" twice: back where it started; layer commands never rebuild.
  c.w.resource_mut<LayerToggles>().terrain = true;
  // Both messages arrive in one frame, so each has to flip the toggle in turn; taken as one they
  // would leave terrain hidden.
  for (int i = 0; i < 2; ++i) {
    c.w.resource_mut<engine::Messages<PlanetCommand>>().write(Cmd{Cmd::Layer{1}});
  }
  c.app.update();
  EXPECT_TRUE(c.w.resource<LayerToggles>().terrain);
  EXPECT_EQ(c.visibility(e.terrain.entity), engine::Visibility::Inherited);
  EXPECT_EQ(c.store().find(key)->entities.terrain.entity, e.terrain.entity);
}

TEST(ChunkEviction, AgeAndTrimPasses) {
  // Makes n entries with distinct keys. The first old_count were last used from last_used_old on,
  // 0.001 apart, so entry 0 is the oldest; the others were used at 100, the time the checks pass
  // as now.
  auto store_with = [](std::size_t n, float last_used_old, std::size_t old_count, std::uint8_t level) {
    ChunkStore s;
    for (std::uint32_t i = 0; i < n; ++i) {
      const core::TileKey k{i % 1000, i / 1000, 2, level};
      s.set_empty(k, 0.0f);
      s.find(k)->last_used = i < old_count ? last_used_old + static_cast<float>(i) * 1e-3f : 100.0f;
    }
    return s;
  };
  RenderSet none;
  // Age pass: level 5, unused 31 s: gone; 29 s: kept; levels 0-2 kept for ever.
  ChunkStore s;
  s.set_empty({0, 0, 1, 5}, 0.0f);
  s.find({0, 0, 1, 5})->last_used = 69.0f;
  s.set_empty({1, 0, 1, 5}, 0.0f);
  s.find({1, 0, 1, 5})->last_used = 71.0f;
  s.set_empty({0, 0, 1, 2}, 0.0f);
  // The pending build started at 0 isn't listed below, nor is the level 2 entry.
  s.start({2, 0, 1, 5}, ChunkTask(), 0.0f);
  EXPECT_EQ(stale_chunks(s, none, 100.0f), (std::vector<core::TileKey>{{0, 0, 1, 5}}));
  RenderSet drawn;
  drawn.tiles = {{0, 0, 1, 5}};
  EXPECT_TRUE(stale_chunks(s, drawn, 100.0f).empty()) << "a drawn tile is never evicted";

  // Trim pass: 3700 entries of which 500 are older than 6 s: all 500 go.
  EXPECT_EQ(stale_chunks(store_with(3700, 90.0f, 500, 5), none, 100.0f).size(), 500u);
  // 3700 entries with 2000 candidates: the 700 oldest go.
  const ChunkStore big = store_with(3700, 90.0f, 2000, 5);
  // 3700 minus 700 leaves 3000, the size the trim goes down to. With only 500 candidates above,
  // 3200 stay, since entries in recent use aren't touched. The candidates are 8 to 10 seconds old,
  // too young for the age pass, so the trim alone picks them.
  const std::vector<core::TileKey> trimmed = stale_chunks(big, none, 100.0f);
  ASSERT_EQ(trimmed.size(), 700u);
  for (const core::TileKey& k : trimmed) EXPECT_LT(big.find(k)->last_used, 90.0f + 0.7f) << "oldest first";
  // 3600 entries: no trim.
  EXPECT_TRUE(stale_chunks(store_with(3600, 90.0f, 2000, 5), none, 100.0f).empty());
}

TEST(TreeLayers, BudgetPerFrame) {
  struct Case {
    std::vector<std::size_t> layers;  // tree counts, in queue order
    std::size_t spawned_layers;
  };
  // Layers are taken from the end of the queue: the last one first.
  for (const Case& k : {Case{{300, 300, 300}, 3}, Case{{10, 1000}, 1}, Case{{0, 0}, 2}, Case{{100, 400, 500}, 2}}) {
    Chain c;
    c.w.insert_resource(trees::TreeModelMeshes{{engine::render::MeshId{0}}, {engine::render::MeshId{1}}, {}, 0});
    std::vector<core::TileKey> keys;
    for (std::size_t i = 0; i < k.layers.size(); ++i) {
      const core::TileKey key{static_cast<std::uint32_t>(i), 0, 4, 9};
      c.store().start(key, c.finished(a_chunk(false, false, 0)), 0.0f);
      keys.push_back(key);
    }
    // This update gives the chunks their entities before a layer is queued for them.
    c.app.update();
    for (std::size_t i = 0; i < k.layers.size(); ++i) {
      c.w.resource_mut<PendingTreeLayers>().layers.push_back({std::vector<TreeInstance>(k.layers[i]), keys[i], false});
    }
    // Belongs to a tile that isn't in the store. It sits at the end of the queue and so comes up
    // first, and the counts below must hold in spite of it.
    c.w.resource_mut<PendingTreeLayers>().layers.push_back({std::vector<TreeInstance>(5), {99, 0, 4, 9}, false});
    c.app.update();
    std::size_t rooted = 0;
    for (const core::TileKey& key : keys) rooted += c.store().find(key)->entities.tree_root.has_value();
    EXPECT_EQ(rooted, k.spawned_layers) << k.layers.size() << " layers";
  }
}

TEST(TreeLayers, NearOrFarModelAndWinterVariant) {
  Chain c;
  c.w.resource_mut<PlanetConfig>().foliage = 9;  // far beyond 280
  c.w.insert_resource(trees::TreeModelMeshes{{engine::render::MeshId{10}, engine::render::MeshId{11}},
                                             {engine::render::MeshId{20}, engine::render::MeshId{21}},
                                             {},
                                             0});
  const core::TileKey key{0, 0, 4, 9};
  c.store().start(key, c.finished(a_chunk(false, false, 0)), 0.0f);
  c.app.update();
  const core::Vec3f cam(c.w.resource<camera::OrbitCam>().position());
  const core::Vec3f east(1, 0, 0);
  // Distance is measured from the camera, so two trees stand due east of it at 280, just at the
  // limit, and 281, just past it.
  auto tree = [&](float distance, std::int16_t model, std::int16_t variant, std::uint8_t flag) {
    TreeInstance t;
    t.position = cam + east * distance;
    t.up = {0, 0, 1};
    t.forward = {1, 0, 0};
    t.model = model;
    t.variant = variant;
    t.flag = flag;
    return t;
  };
  // The true at the end marks the layer as winter. The first tree has flag 0 and swaps model 0 for
  // variant 1; the second has flag 1 and keeps its model; the fourth names model 5 of a list of
  // two and drops out, leaving three.
  c.w.resource_mut<PendingTreeLayers>().layers.push_back(
      {{tree(280, 0, 1, 0), tree(281, 0, 1, 1), tree(10, 1, 0, 0), tree(10, 5, 5, 1)}, key, true});
  c.app.update();
  std::vector<trees::Tree> got;
  for (const trees::Tree& t : c.w.query<trees::Tree>()) got.push_back(t);
  ASSERT_EQ(got.size(), 3u) << "a model outside the mesh list is skipped";
  // Reading by index relies on the query returning trees in the order of their layer.
  EXPECT_FALSE(got[0].impostor) << "exactly at the far distance: full mesh";
  EXPECT_TRUE(got[0].winter) << "winter, flag 0: the variant";
  EXPECT_TRUE(got[1].impostor);
  EXPECT_FALSE(got[1].winter) << "flag 1 keeps its model in winter";
  EXPECT_TRUE(got[1].evergreen);
  EXPECT_TRUE(got[2].winter);
}

// A layer built before a felling and spawned after it leaves the felled tree out.
TEST(TreeLayers, FelledTreesOfAPendingLayerNeverStand) {
  Chain c;
  c.w.insert_resource(trees::TreeModelMeshes{{engine::render::MeshId{10}}, {engine::render::MeshId{20}}, {}, 0});
  const core::TileKey key{0, 0, 4, 9};
  c.store().start(key, c.finished(a_chunk(false, false, 0)), 0.0f);
  c.app.update();
  std::vector<TreeInstance> layer(3);
  for (std::size_t i = 0; i < layer.size(); ++i) layer[i].id = 100 + i;
  // Queued while no felling is known. The cut arrives through PlanetSources before the next
  // update, so the layer's trees have to be checked when they are spawned, not when they were
  // built.
  c.w.resource_mut<PendingTreeLayers>().layers.push_back({layer, key, false});
  PlanetSources sources;
  sources.felled_trees = std::make_shared<FelledTrees>();
  const std::uint64_t cut[] = {101};
  sources.felled_trees->apply(false, {}, cut);
  c.w.insert_resource(std::move(sources));
  c.app.update();
  std::vector<std::uint64_t> ids;
  for (const trees::Tree& t : c.w.query<trees::Tree>()) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{100, 102}));
}

TEST(PlanetTuning, ClampedValuesAndOneRebuildPerFrame) {
  struct Case {
    PlanetCommand command;
    float exaggeration, river_scale, tree_scale;
  };
  // Ranges: exaggeration 1 to 40, river scale 1 to 400, tree scale 0.2 to 8. The columns a command
  // doesn't touch show the defaults 7, 40 and 1. NaN gives the lower bound of the exaggeration, so
  // it can't spread into the heights.
  for (const Case& k :
       {Case{Cmd{Cmd::Exaggeration{100}}, 40, 40, 1}, Case{Cmd{Cmd::Exaggeration{0}}, 1, 40, 1},
        Case{Cmd{Cmd::RiverScale{0.5f}}, 7, 1, 1}, Case{Cmd{Cmd::RiverScale{1000}}, 7, 400, 1},
        Case{Cmd{Cmd::TreeScale{10}}, 7, 40, 8}, Case{Cmd{Cmd::TreeScale{0.05f}}, 7, 40, 0.2f},
        Case{Cmd{Cmd::Exaggeration{std::nanf("")}}, 1, 40, 1}}) {
    PlanetConfig config;
    EXPECT_TRUE(apply_tuning(config, k.command));
    EXPECT_EQ(config.exaggeration, k.exaggeration);
    EXPECT_EQ(config.river_scale, k.river_scale);
    EXPECT_EQ(config.tree_scale, k.tree_scale);
  }
  Chain c;
  const core::TileKey key{1, 1, 4, 5};
  c.store().start(key, c.finished(a_chunk(false, false, 0)), 0.0f);
  c.app.update();
  const engine::Entity before = c.store().find(key)->entities.terrain.entity;
  auto& q = c.w.resource_mut<engine::Messages<PlanetCommand>>();
  // Two commands in one frame: both values have to be in the configuration once the chunks are
  // dropped.
  q.write(Cmd{Cmd::Exaggeration{10}});
  q.write(Cmd{Cmd::RiverScale{80}});
  c.app.update();
  EXPECT_FALSE(c.w.alive(before)) << "the chunks were dropped";
  EXPECT_EQ(c.store().size(), 0u);
  EXPECT_TRUE(c.w.resource<core::TerrainHeights>().tiles.empty());
  EXPECT_EQ(c.w.resource<PlanetConfig>().exaggeration, 10.0f);
  EXPECT_EQ(c.w.resource<PlanetConfig>().river_scale, 80.0f);
}

TEST(PlanetTuning, RebuildCancelsRunningBuilds) {
  Chain c;
  std::atomic<bool> go{false}, started{false};
  std::atomic<bool> saw_cancel{false};
  c.store().start({1, 1, 4, 5}, c.w.resource<engine::ComputeTaskPool>().spawn([&](const engine::CancelToken& t) {
    started = true;
    EXPECT_TRUE(quarn::testing::wait_until([&] { return go.load(); })) << "hung: the held build was never let go";
    saw_cancel = t.cancelled();
    return std::optional<BuiltChunk>();
  }),
                  0.0f);
  // Waiting for the start matters: a task cancelled while still queued might not run, and
  // saw_cancel would stay false. The rebuild then comes before go, so the build reads its token
  // only after the entry is gone.
  EXPECT_TRUE(quarn::testing::wait_until([&] { return started.load(); })) << "hung: the build never started";
  rebuild_chunks(c.w, true);
  go = true;
  EXPECT_TRUE(quarn::testing::wait_until([&] { return saw_cancel.load(); })) << "dropping the entry cancels its build";
  EXPECT_EQ(c.store().size(), 0u);
}

// The terrain setting's row on the first frame; a rebuild only when the terrain or foliage level changes.
TEST(PlanetGraphics, TerrainLevelFirstThenOnlyItsChangesRebuild) {
  Chain c;
  net::Settings settings;
  settings.graphics.terrain = 7;  // an edited file: behaves as 4
  settings.graphics.foliage = 1;
  c.app.insert_resource(settings);
  c.w.resource_mut<graphics::Applied>().graphics = settings.graphics;  // as loaded before the plugins
  const core::TileKey key{1, 1, 4, 5};
  c.store().start(key, c.finished(a_chunk(false, false, 0)), 0.0f);
  c.app.update();
  const PlanetConfig& config = c.w.resource<PlanetConfig>();
  // The out-of-range level 7 gives the same row as 4. Taking up the first level sets the
  // configuration but counts as no change, so the chunk started before it stays.
  EXPECT_EQ(config.lod_factor, 4.6);
  EXPECT_EQ(config.max_level, 10);
  EXPECT_EQ(config.min_level, 4);
  EXPECT_EQ(config.foliage, 1);
  EXPECT_EQ(c.store().size(), 1u) << "the first frame rebuilds nothing";

  c.w.resource_mut<net::Settings>().graphics.bloom = false;
  c.w.resource_mut<PendingTreeLayers>().layers.push_back({{}, key, false});
  // Checked after two updates, which leaves a frame for a settings change to reach the planet's
  // systems.
  for (int i = 0; i < 2; ++i) c.app.update();
  EXPECT_EQ(c.store().size(), 1u) << "another setting leaves the planet alone";
  EXPECT_EQ(c.w.resource<PlanetConfig>().lod_factor, 4.6);

  c.w.resource_mut<net::Settings>().graphics.terrain = 0;
  c.w.resource_mut<PendingTreeLayers>().layers.push_back({{}, key, false});
  for (int i = 0; i < 2; ++i) c.app.update();
  EXPECT_EQ(c.w.resource<PlanetConfig>().lod_factor, 2.2);
  EXPECT_EQ(c.w.resource<PlanetConfig>().max_level, 9);
  EXPECT_EQ(c.w.resource<PlanetConfig>().min_level, 0);
  EXPECT_EQ(c.store().size(), 0u);
  EXPECT_TRUE(c.w.resource<PendingTreeLayers>().layers.empty()) << "queued tree layers go too";
}

TEST(PlanetGraphics, FoliageCommandCyclesSavesAndRebuilds) {
  core::TestDir config_home;
  core::EnvGuard env;
  // Settings are saved during the test, so both this variable and the writer point into the test's
  // own directory and not at the user's configuration.
  env.set("XDG_CONFIG_HOME", config_home.path().string());
  Chain c;
  net::Settings settings;
  settings.graphics.foliage = 4;
  c.app.insert_resource(settings);
  c.w.resource_mut<graphics::Applied>().graphics = settings.graphics;  // as loaded before the plugins
  c.app.insert_resource(net::SettingsWriter(config_home.path() / "quarn-game"));
  const core::TileKey key{1, 1, 4, 5};
  c.store().start(key, c.finished(a_chunk(false, false, 0)), 0.0f);
  c.app.update();
  ASSERT_EQ(c.store().size(), 1u);

  ::testing::internal::CaptureStderr();
  // No level given: the command steps to the next one, and from 4 it wraps round to 0.
  c.w.resource_mut<engine::Messages<Cmd>>().write(Cmd{Cmd::Foliage{}});
  c.app.update();
  EXPECT_EQ(c.w.resource<net::Settings>().graphics.foliage, 0);
  c.w.resource<net::SettingsWriter>().flush();
  EXPECT_EQ(net::Settings::load_from(config_home.path() / "quarn-game").graphics.foliage, 0) << "saved at once";
  // The command changes and saves the settings; dropping the chunks follows from the changed
  // foliage level, as it would after an edit elsewhere.
  for (int i = 0; i < 2; ++i) c.app.update();
  EXPECT_EQ(c.store().size(), 0u) << "the settings change brings the rebuild";
  EXPECT_EQ(c.w.resource<PlanetConfig>().foliage, 0);

  c.w.resource_mut<engine::Messages<Cmd>>().write(Cmd{Cmd::Foliage{std::uint8_t{4}}});
  c.app.update();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("qualità fogliame: Potato (dist 220, max 90)"), std::string::npos) << log;
  EXPECT_NE(log.find("qualità fogliame: Ultra (dist 1000, max 650)"), std::string::npos) << log;
  EXPECT_EQ(c.w.resource<net::Settings>().graphics.preset, net::GraphicsPreset::Custom) << "the preset follows";
}

}  // namespace
}  // namespace quarn::plugins::planet
