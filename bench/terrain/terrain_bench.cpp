// The planet's terrain: chunk builds by level, the level-of-detail walk over
// a full store, the noise bake and a cold start, each beside a baseline.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>

#include "../bench_planet.hpp"
#include "app/game_app.hpp"
#include "env_guard.hpp"
#include "planet_app.hpp"
#include "settings/settings.hpp"
#include "test_dir.hpp"
#include "world/grass/noise_volume.hpp"
#include "world/planet/chunk_layers.hpp"
#include "world/planet/lod.hpp"
#include "world/planet/planet_sources.hpp"
#include "quarn/core/env.hpp"
#include "quarn/core/hash.hpp"
#include "quarn/core/tile_selection.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/time.hpp"

namespace {

using namespace quarn;
using namespace quarn::plugins;

core::TileKey tile_at(const core::Vec3d& d, std::uint8_t level) {
  const core::FaceUv f = core::dir_to_face_uv(d);
  const double n = std::ldexp(1.0, level);
  return {static_cast<std::uint32_t>(f.u * n), static_cast<std::uint32_t>(f.v * n), f.face, level};
}

planet::BuildParams params_at(std::uint8_t level) {
  planet::BuildParams p;
  p.tile = tile_at(bench::kStartFocus, level);
  p.camera = core::Vec3f(bench::kStartFocus * (core::PLANET_RADIUS + 200.0));
  p.tree_budget = 320;
  p.foliage_range = 560.0f;
  p.season_cosine = 0.3f;
  return p;
}

// Every tree model in one list: placement runs in full.
std::shared_ptr<const planet::TreeCatalog> catalogue() {
  auto c = std::make_shared<planet::TreeCatalog>();
  c->models = {{0, 0}, {0, 1}};
  c->kinds = {std::vector<std::int16_t>{0}, {1}, {0, 1}};
  c->variants = {std::vector<std::int16_t>{1}, {0}};
  return c;
}

// A chunk build with warm caches (source tiles, atlas, river index), as in play.
void BM_BuildChunkLayers(benchmark::State& state) {
  planet::PlanetSources sources = planet::PlanetSources::from_dir(bench::synthetic_atlas_dir());
  sources.set_tree_catalog(catalogue());
  const planet::ChunkInputs inputs = sources.chunk_inputs();
  const planet::BuildParams params = params_at(static_cast<std::uint8_t>(state.range(0)));
  if (!planet::build_chunk_layers(params, inputs)) state.SkipWithError("no chunk");
  std::size_t trees = 0;
  for (auto _ : state) {
    auto build = planet::build_chunk_layers(params, inputs);
    trees = build && build->trees ? build->trees->size() : 0;
    benchmark::DoNotOptimize(build);
  }
  state.counters["trees"] = static_cast<double>(trees);
}
BENCHMARK(BM_BuildChunkLayers)->Arg(6)->Arg(8)->Arg(10)->Unit(benchmark::kMillisecond);

// The terrain grid alone (the first step of every build).
void BM_BuildChunkTerrain(benchmark::State& state) {
  planet::PlanetSources sources = planet::PlanetSources::from_dir(bench::synthetic_atlas_dir());
  const auto rivers = sources.rivers->get();
  const planet::TerrainSources ts{sources.source_tiles.get(), sources.load, rivers.get()};
  const core::TileKey key = tile_at(bench::kStartFocus, static_cast<std::uint8_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(planet::build_chunk_terrain(key, 40.0f, ts));
}
BENCHMARK(BM_BuildChunkTerrain)->Arg(6)->Arg(8)->Arg(10)->Unit(benchmark::kMillisecond);

// Conditioning one source tile (done once per atlas tile, shared by its chunks).
void BM_ConditionSourceTile(benchmark::State& state) {
  planet::PlanetSources sources = planet::PlanetSources::from_dir(bench::synthetic_atlas_dir());
  const auto rivers = sources.rivers->get();
  const core::TileKey key = tile_at(bench::kStartFocus, 6);
  for (auto _ : state) benchmark::DoNotOptimize(planet::build_source_tile(key, sources.load, rivers.get()));
}
BENCHMARK(BM_ConditionSourceTile)->Unit(benchmark::kMillisecond);

// A store of 3000 built chunks around a low camera, as after flying about.
struct FullStore {
  planet::ChunkStore store;
  planet::RenderSet render;
  planet::LodFrame frame;
  planet::PlanetConfig config;
  FullStore() {
    const auto cam = camera::OrbitCam::start_view("42.5,11.8,300");
    frame = planet::lod_frame(cam.position(), cam.distance, config.lod_factor);
    auto ready = [](const core::TileKey&) { return planet::ChunkTask(); };
    for (int round = 0; round < 40; ++round) {
      planet::drive_lod_step(store, render, frame, config, 0.0f, ready, {100000, 100000});
      std::vector<core::TileKey> pending;
      for (const auto& [k, e] : store.entries()) {
        if (e.state == planet::ChunkState::Pending) pending.push_back(k);
      }
      for (const auto& k : pending) store.set_ready(k, {});
    }
    // Older chunks from elsewhere on the face fill the store up to 3000.
    const core::TileKey base = tile_at(bench::kStartFocus, 9);
    for (std::uint32_t i = 0; store.size() < 3000; ++i) {
      const core::TileKey k{(base.x + 40 + i % 60) % 512, (base.y + 40 + i / 60) % 512, base.face, 9};
      if (!store.contains(k)) store.set_ready(k, {});
    }
  }
};

void BM_DriveLod3000(benchmark::State& state) {
  FullStore s;
  std::size_t started = 0;
  auto start = [&](const core::TileKey&) {
    ++started;
    return planet::ChunkTask();
  };
  for (auto _ : state) {
    planet::drive_lod_step(s.store, s.render, s.frame, s.config, 1.0f, start);
  }
  state.counters["entries"] = static_cast<double>(s.store.size());
  state.counters["drawn"] = static_cast<double>(s.render.tiles.size());
  state.counters["started"] = static_cast<double>(started);
}
BENCHMARK(BM_DriveLod3000)->Unit(benchmark::kMicrosecond);

// Baseline: the bare quadtree walk over the same store.
void BM_TileWalk3000(benchmark::State& state) {
  FullStore s;
  core::TileSelection sel = planet::tile_selection(s.store, &s.render.tiles, s.frame, s.config);
  for (auto _ : state) {
    core::select_all_terrain_tiles(sel);
    benchmark::DoNotOptimize(sel.draw.data());
  }
}
BENCHMARK(BM_TileWalk3000)->Unit(benchmark::kMicrosecond);

void BM_NoiseBake(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(grass::noise_texture());
}
BENCHMARK(BM_NoiseBake)->Unit(benchmark::kMillisecond);

// Baseline: every texel hashes its eight lattice corners itself.
void BM_NoiseBakePerTexel(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::uint8_t> out(128 * 128 * 128);
    for (std::uint32_t z = 0; z < 128; ++z) {
      for (std::uint32_t y = 0; y < 128; ++y) {
        for (std::uint32_t x = 0; x < 128; ++x) {
          const float px = 0.5f * x, py = 0.5f * y, pz = 0.5f * z;
          const auto ix = static_cast<std::int64_t>(std::floor(px)), iy = static_cast<std::int64_t>(std::floor(py)),
                     iz = static_cast<std::int64_t>(std::floor(pz));
          auto s = [](float f) { return (3.0f - 2.0f * f) * f * f; };
          const float sx = s(px - ix), sy = s(py - iy), sz = s(pz - iz);
          auto L = grass::noise_lattice;
          auto lerp = [](float a, float b, float t) { return a + t * (b - a); };
          const float v = lerp(
              lerp(lerp(L(ix, iy, iz), L(ix + 1, iy, iz), sx), lerp(L(ix, iy + 1, iz), L(ix + 1, iy + 1, iz), sx), sy),
              lerp(lerp(L(ix, iy, iz + 1), L(ix + 1, iy, iz + 1), sx),
                   lerp(L(ix, iy + 1, iz + 1), L(ix + 1, iy + 1, iz + 1), sx), sy),
              sz);
          out[(z * 128 + y) * 128 + x] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f);
        }
      }
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_NoiseBakePerTexel)->Unit(benchmark::kMillisecond);

// From a new app (empty caches) until every chunk the walk wants is in, without a renderer.
void BM_ColdStart(benchmark::State& state) {
  const std::string start = "42.5,11.8," + std::to_string(state.range(0));
  std::uint32_t visible = 0, cached = 0, frames = 0;
  for (auto _ : state) {
    testing::PlanetApp p(bench::synthetic_atlas_dir(), start, false);
    const auto begin = std::chrono::steady_clock::now();
    if (!p.settle(std::chrono::seconds(300), 1)) state.SkipWithError("did not settle");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    const auto& s = p.app.world().resource<planet::DebugStats>();
    visible = s.visible;
    cached = s.cached;
    frames = static_cast<std::uint32_t>(p.app.world().resource<engine::Time>().frame);
  }
  state.counters["visible"] = visible;
  state.counters["chunks"] = cached;
  state.counters["frames"] = frames;
}
BENCHMARK(BM_ColdStart)->Arg(20000)->Arg(300)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The whole client (menu over the planet, sky, weather, post passes) drawing
// 1280x720 frames offscreen at a graphics preset (0 Potato … 2 Medium) and a
// camera distance. Before the timed frames the view is loaded completely; the
// time from the client's start to that point is `complete_s` (over
// `complete_frames` frames). Run on lavapipe
// (VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json) with
// --benchmark_filter=ClientFrame.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// The process's peak resident memory so far (run one benchmark a process to
// read it for that benchmark alone).
double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_ClientFrame(benchmark::State& state) {
  static constexpr const char* kPresets[] = {"potato", "low", "medium", "high", "ultra"};
  const auto preset = static_cast<std::size_t>(state.range(0));
  core::TestDir config;
  core::EnvGuard env;
  env.set("XDG_CONFIG_HOME", config.path().string());
  env.set("QUARN_API_URL", "http://127.0.0.1:1");
  env.set("QUARN_NO_UPDATE_CHECK", "1");
  // QUARN_BENCH_ATLAS: another planet to draw (scripts/game-vs-bench.sh gives
  // the game's, so that both draw the same picture).
  const auto atlas = core::env_string("QUARN_BENCH_ATLAS");
  env.set("QUARN_ATLAS_DIR", atlas ? *atlas : bench::synthetic_atlas_dir().string());
  env.set("QUARN_START", "42.5,11.8," + std::to_string(state.range(1)));
  env.set("QUARN_PRESET", kPresets[std::min<std::size_t>(preset, 4)]);
  const auto begin = std::chrono::steady_clock::now();
  engine::App app;
  launch::GameAppOptions options;
  options.window = false;
  launch::assemble_game(app, {"quarn"}, launch::LaunchEnv::from_process(), options);
  // With QUARN_BENCH_PICTURES naming a folder, frames advance by a fixed step
  // (the same pictures from run to run) and the last is written there as
  // <preset>_<distance>.png, so that two builds' frames can be compared.
  const auto pictures = core::env_string("QUARN_BENCH_PICTURES");
  if (pictures) app.insert_resource(engine::TimeUpdateStrategy::manual(1.0 / 30.0));
  int calm = 0;
  while (calm < 2) {
    app.update();
    const auto& s = app.world().resource<planet::DebugStats>();
    const bool in = app.world().resource<planet::LodProgress>().settled() && s.loading == 0 && s.visible > 0;
    calm = in ? calm + 1 : 0;
    if (std::chrono::steady_clock::now() - begin > std::chrono::seconds(300)) {
      state.SkipWithError("the view did not load");
      return;
    }
  }
  const double complete = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const auto complete_frames = static_cast<double>(app.world().resource<engine::Time>().frame);
  const auto& g = app.world().resource<net::Settings>().graphics;
  if (g.preset != static_cast<net::GraphicsPreset>(preset)) state.SkipWithError("preset not applied");
  const double cpu_before = process_cpu_seconds();
  for (auto _ : state) app.update();
  const double cpu = process_cpu_seconds() - cpu_before;
  if (pictures) {
    const auto path = std::filesystem::path(*pictures) /
                      fmt::format("{}_{}.png", kPresets[std::min<std::size_t>(preset, 4)], state.range(1));
    if (auto st = app.world().resource_mut<engine::render::RenderContext>().renderer->save_png(path); !st) {
      state.SkipWithError(st.error().what().c_str());
    }
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // The CPU the whole process (lavapipe's threads included) spent a frame:
  // the work a frame costs, which a busy host stretches less than wall time.
  state.counters["cpu_ms"] = 1e3 * cpu / static_cast<double>(state.iterations());
  state.counters["peak_mib"] = peak_rss_mib();
  state.counters["complete_s"] = complete;
  state.counters["complete_frames"] = complete_frames;
  state.counters["chunks"] = app.world().resource<planet::DebugStats>().cached;
  state.counters["drawn"] = app.world().resource<planet::DebugStats>().visible;
  state.counters["draws"] = app.world().resource<engine::render::RenderStats>().frame.draw_calls;  // the last frame's
}
BENCHMARK(BM_ClientFrame)
    ->ArgsProduct({{0, 2}, {20000, 300}})
    ->Iterations(40)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// Every preset, a few frames each: for the pictures (QUARN_BENCH_PICTURES) of
// all five, --benchmark_filter=PresetFrame.
BENCHMARK(BM_ClientFrame)
    ->Name("BM_PresetFrame")
    ->ArgsProduct({{0, 1, 2, 3, 4}, {20000, 300}})
    ->Iterations(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
