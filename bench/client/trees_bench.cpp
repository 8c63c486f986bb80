// Felling 100 of 200,000 standing trees through the trees feature's id index
// (a frame with one Felled message, less the same frame without it), against
// one query pass over the 200,000 Tree components. Run with build/bench/client/client_bench
// --benchmark_filter=Fell.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "plugins/planet/planet_sources.hpp"
#include "plugins/trees/trees_plugin.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace {

using namespace quarn;
using plugins::trees::Tree;

constexpr std::uint64_t kTrees = 200'000;
constexpr std::uint64_t kRoots = 500;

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
    std::vector<engine::Entity> roots;
    for (std::uint64_t r = 0; r < kRoots; ++r) roots.push_back(w.spawn(engine::Transform{}, plugins::trees::TreeChunkRoot{}));
    for (std::uint64_t i = 0; i < kTrees; ++i) {
      engine::Transform tf = engine::Transform::from_xyz(double(i % 1000), 12742.0, double(i / 1000));
      const engine::Entity e = w.spawn(tf, engine::Visibility::Inherited, Tree{i, {0, 15}, false, false, false},
                                       engine::render::Mesh3d{engine::render::MeshId{std::uint32_t(i % 42)}});
      w.set_parent(e, roots[i % kRoots]);
      w.resource_mut<plugins::trees::TreeIndex>().add(i, e);
    }
    app.update();
  }
};

void BM_FellHundredThroughTheIndex(benchmark::State& state) {
  Forest f;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::uint64_t> ids;
    for (int k = 0; k < 100; ++k) ids.push_back((f.next_cut++ * 1999) % kTrees);
    f.app.world().resource_mut<engine::Messages<plugins::trees::TreesMsg>>().write(
        {plugins::trees::TreesMsg::Felled{std::move(ids)}});
    state.ResumeTiming();
    f.app.update();
  }
}
BENCHMARK(BM_FellHundredThroughTheIndex)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same frame without a felling: the felling's own cost is the difference.
void BM_FellIdleFrame(benchmark::State& state) {
  Forest f;
  for (auto _ : state) f.app.update();
}
BENCHMARK(BM_FellIdleFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

// The floor the felling is held against: one query pass over every Tree.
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
