// The forests' per-frame cost and the felling, side by side with their floors.
//
// Frame: the trees feature's update, extract_scene and build_draw_list over
// 200,000 trees under 500 chunk roots on the 42 shared meshes, against the
// same three steps over 200,000 parentless entities of one mesh without the
// trees feature (BM_ForestFrame / BM_ForestFloorRootEntities).
//
// Felling: a frame felling 100 of the 200,000 trees through the id index,
// against the same frame without a felling, the same frame despawning the
// same 100 trees and spawning 100 trunks and 100 stumps directly (the entity
// work any felling pays), and one query pass over the 200,000 Tree components.
//
// Run with build/bench/client/client_bench --benchmark_filter='Forest|Fell'.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "draw_list.hpp"
#include "world/planet/planet_sources.hpp"
#include "world/trees/felling.hpp"
#include "world/trees/trees_plugin.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/time.hpp"

namespace {

using namespace quarn;
using engine::render::MaterialId;
using engine::render::MeshId;
using plugins::trees::Tree;

constexpr std::uint64_t kTrees = 200'000;
constexpr std::uint64_t kRoots = 500;
constexpr std::uint32_t kMeshes = 42;

// Trees on a 1000 x 200 grid at the planet's radius, the camera above them.
engine::Transform tree_at(std::uint64_t i) {
  return engine::Transform::from_xyz(double(i % 1000), core::PLANET_RADIUS, double(i / 1000));
}

void add_camera(engine::World& w) {
  w.spawn(engine::render::Camera3d{},
          engine::Transform::from_xyz(500.0, core::PLANET_RADIUS + 400.0, 100.0).looking_at({500.0, core::PLANET_RADIUS, 100.0}, {0, 0, -1}));
}

struct Forest {
  engine::App app;
  std::uint64_t next_cut = 0;

  Forest() {
    app.add_plugins(engine::DefaultPlugins::headless());
    plugins::planet::PlanetSources sources;
    sources.felled_trees = std::make_shared<plugins::planet::FelledTrees>();
    app.insert_resource(std::move(sources));
    app.add_plugins(plugins::trees::TreesPlugin{});
    app.update();
    auto& w = app.world();
    plugins::trees::TreeModelMeshes meshes;
    for (std::uint32_t m = 0; m < kMeshes / 2; ++m) {
      meshes.models.push_back(MeshId{m});
      meshes.cards.push_back(MeshId{m + kMeshes / 2});
      meshes.bounds.push_back({});
    }
    w.insert_resource(std::move(meshes));
    w.insert_resource(plugins::trees::TreeMaterialHandle{MaterialId{0}});
    add_camera(w);
    std::vector<engine::Entity> roots;
    for (std::uint64_t r = 0; r < kRoots; ++r) {
      roots.push_back(w.spawn(engine::Transform{}, engine::Visibility::Visible, plugins::trees::TreeChunkRoot{}));
    }
    for (std::uint64_t i = 0; i < kTrees; ++i) {
      const auto model = std::uint16_t(i % (kMeshes / 2));
      const engine::Entity e =
          w.spawn(tree_at(i), engine::Visibility::Inherited, Tree{i, {model, 15}, false, false, false},
                  engine::render::Mesh3d{MeshId{model}}, engine::render::MeshMaterial3d{MaterialId{0}},
                  engine::render::NotShadowCaster{});
      w.set_parent(e, roots[i % kRoots]);
      w.resource_mut<plugins::trees::TreeIndex>().add(i, e);
    }
    app.update();
  }
};

// What both frame benchmarks draw with: 42 live meshes, one opaque material.
struct DrawInputs {
  std::vector<engine::render::MeshInfo> meshes{kMeshes, {true, {glm::vec3(0.0f, 0.5f, 0.0f), glm::vec3(0.5f)}}};
  std::vector<engine::render::MaterialInfo> materials{{true, engine::render::AlphaMode::Opaque, true}};
  engine::render::Scene scene;
  engine::render::DrawListScratch scratch;
  engine::render::DrawList out;
  engine::render::DrawListOptions options;

  void run(engine::App& app) {
    app.update();
    engine::render::extract_scene(app.world(), scene);
    engine::render::build_draw_list(scene, 16.0f / 9.0f, meshes, materials, options, scratch, out);
    benchmark::DoNotOptimize(out.transforms.data());
  }
};

void BM_ForestFrame(benchmark::State& state) {
  Forest f;
  DrawInputs d;
  for (int i = 0; i < 20; ++i) d.run(f.app);  // the swaps settle
  for (auto _ : state) d.run(f.app);
  state.counters["drawn"] = double(d.out.transforms.size());
}
BENCHMARK(BM_ForestFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ForestFloorRootEntities(benchmark::State& state) {
  engine::App app;
  app.add_plugins(engine::DefaultPlugins::headless());
  auto& w = app.world();
  add_camera(w);
  for (std::uint64_t i = 0; i < kTrees; ++i) {
    w.spawn(tree_at(i), engine::Visibility::Inherited, engine::render::Mesh3d{MeshId{0}},
            engine::render::MeshMaterial3d{MaterialId{0}}, engine::render::NotShadowCaster{});
  }
  DrawInputs d;
  for (int i = 0; i < 20; ++i) d.run(app);
  for (auto _ : state) d.run(app);
  state.counters["drawn"] = double(d.out.transforms.size());
}
BENCHMARK(BM_ForestFloorRootEntities)->Unit(benchmark::kMillisecond)->MinTime(2.0);

std::vector<std::uint64_t> next_cuts(Forest& f) {
  std::vector<std::uint64_t> ids;
  for (int k = 0; k < 100; ++k) ids.push_back((f.next_cut++ * 1999) % kTrees);
  return ids;
}

void BM_FellHundredThroughTheIndex(benchmark::State& state) {
  Forest f;
  for (auto _ : state) {
    state.PauseTiming();
    f.app.world().resource_mut<engine::Messages<plugins::trees::TreesMsg>>().write(
        {plugins::trees::TreesMsg::Felled{next_cuts(f)}});
    state.ResumeTiming();
    f.app.update();
  }
}
BENCHMARK(BM_FellHundredThroughTheIndex)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same frame without a felling.
void BM_FellIdleFrame(benchmark::State& state) {
  Forest f;
  for (auto _ : state) f.app.update();
}
BENCHMARK(BM_FellIdleFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same frame despawning the same trees and spawning a trunk and a stump
// for each, found by hand: the entity work of a felling without its lookups.
void BM_FellEntityWorkAlone(benchmark::State& state) {
  Forest f;
  auto& w = f.app.world();
  const auto& meshes = w.resource<plugins::trees::TreeModelMeshes>();
  std::vector<engine::Entity> entities(kTrees);
  for (auto [e, t] : w.query<engine::Entity, Tree>()) entities[t.id] = e;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<std::uint64_t> ids = next_cuts(f);
    state.ResumeTiming();
    engine::CommandQueue queue;
    engine::Commands commands(w, queue);
    for (std::uint64_t id : ids) {
      const engine::Entity e = entities[id];
      if (!w.alive(e)) continue;
      plugins::trees::spawn_felled_tree(commands, MaterialId{0}, meshes, 20, *w.get<Tree>(e),
                                        *w.get<engine::Transform>(e), 0.0f);
      commands.entity(e).despawn();
    }
    queue.apply(w);
    f.app.update();
  }
}
BENCHMARK(BM_FellEntityWorkAlone)->Unit(benchmark::kMillisecond)->Iterations(20);

// One query pass over every Tree.
void BM_FellFloorOneQueryPass(benchmark::State& state) {
  Forest f;
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const Tree& t : f.app.world().query<Tree>()) sum += t.id;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_FellFloorOneQueryPass)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
