// The town-hall ghost's spot checks against the atlas samples they read, and
// a borders rebuild of 200 territories against the terrain height look-ups of
// its vertices. Run with build/bench/buildings/buildings_bench.
#include <benchmark/benchmark.h>

#include <cmath>

#include "../bench_planet.hpp"
#include "gameplay/borders/borders.hpp"
#include "gameplay/borders/ring_ribbon.hpp"
#include "gameplay/buildings/placement_checks.hpp"
#include "planet_app.hpp"
#include "test_dir.hpp"
#include "quarn/core/terrain_probe.hpp"

namespace {

using namespace quarn;

// Spots a cursor would visit, all in tiles already loaded.
std::vector<core::Vec3d> spots(const core::Atlas& atlas) {
  std::vector<core::Vec3d> out;
  // The angle runs from 0 to 63 * 0.0003 = 0.0189 rad, so the offset starts at (0, 0.002, 0) and
  // its x part only grows to about 0.000038. The 64 spots are distinct yet very close together, as
  // under a cursor that moves slowly.
  for (int i = 0; i < 64; ++i) {
    const double a = i * 0.0003;
    out.push_back(glm::normalize(bench::kStartFocus + core::Vec3d(std::sin(a), std::cos(a), 0.0) * 0.002));
  }
  // The results are thrown away: these reads are here to bring the tiles in, so that the timed
  // loops, which start after this returns, don't pay for loading them.
  for (const auto& p : out) {
    core::sample_height(atlas, p);
    core::sample_biome(atlas, p);
    core::atlas_slope(atlas, p);
  }
  return out;
}

void BM_TownHallAtlasSamples(benchmark::State& state) {
  const core::Atlas atlas(bench::synthetic_atlas_dir());
  const auto at = spots(atlas);
  std::size_t i = 0;
  for (auto _ : state) {
    // The index wraps at 64, so any number of iterations keeps cycling through the same warmed
    // spots.
    const core::Vec3d& p = at[i++ % at.size()];
    auto b = core::try_sample_biome(atlas, p);
    auto h = core::try_sample_height(atlas, p);
    auto s = core::try_atlas_slope(atlas, p);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(h);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_TownHallAtlasSamples);

void BM_TownHallGhostChecks(benchmark::State& state) {
  const core::Atlas atlas(bench::synthetic_atlas_dir());
  const auto at = spots(atlas);
  // Only the atlas is set; every other input keeps its default.
  game::buildings::SpotInputs in;
  in.atlas = &atlas;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto check = game::buildings::check_spot(in, 2, at[i++ % at.size()]);
    benchmark::DoNotOptimize(check);
  }
}
BENCHMARK(BM_TownHallGhostChecks);

game::Session territories_session() {
  game::Session s;
  for (int i = 0; i < 200; ++i) {
    protocol::TerritoryView t;
    // The first owner byte is what tells the map keys apart. With i up to 199 it fits in eight
    // bits; past 256 territories the keys would repeat and later entries would replace earlier
    // ones.
    t.owner[0] = static_cast<std::uint8_t>(i);
    // 199 * 0.03 = 5.97 rad, just short of a full turn, so no two centres coincide.
    const double a = i * 0.03;
    t.center = glm::normalize(bench::kStartFocus + core::Vec3d(std::sin(a), 0.0, std::cos(a)) * 0.2);
    // Radii cycle through seven sizes from 140 to 500; i = 5 gives 140 + 5 * 60 = 440.
    t.radius = 140.0 + i % 7 * 60.0;
    t.hue = static_cast<std::uint8_t>(i);
    s.territories[t.owner] = t;
  }
  return s;
}

// Heights over the focus, as the terrain leaves them after a few chunks.
core::TerrainHeights some_heights() {
  core::TerrainHeights h;
  for (std::uint8_t level = 0; level <= 8; ++level) {
    const core::FaceUv f = core::dir_to_face_uv(bench::kStartFocus);
    // A level splits the face into 2^level tiles a side, and truncating u * n picks the one
    // holding the focus: u = 0.4 at level 3 gives 3.2, so tile 3. The result is one flat tile per
    // level, nine in all.
    const double n = std::ldexp(1.0, level);
    const core::TileKey key{static_cast<std::uint32_t>(f.u * n), static_cast<std::uint32_t>(f.v * n), f.face, level};
    h.tiles[key] = std::vector<float>(65 * 65, 10.0f);
  }
  return h;
}

void BM_BordersRebuild200(benchmark::State& state) {
  const game::Session s = territories_session();
  const core::TerrainHeights heights = some_heights();
  std::size_t vertices = 0;
  for (auto _ : state) {
    // Deriving the rings from the session is inside the timed loop, so it counts as part of the
    // rebuild.
    const auto rings = plugins::borders::session_rings(s);
    for (const auto& r : rings) {
      auto mesh = plugins::borders::build_ring_ribbon(r.centre, heights, false, r.radius, r.width, 0.0f);
      vertices += mesh.vertices.size();
      benchmark::DoNotOptimize(mesh);
    }
  }
  // The sum covers all iterations and kAvgIterations divides it by their number, so the counter
  // shows vertices per rebuild: 3 passes of 1,000 report 1,000.
  state.counters["vertices"] = benchmark::Counter(static_cast<double>(vertices), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BordersRebuild200)->Unit(benchmark::kMillisecond);

void BM_BordersHeightLookups200(benchmark::State& state) {
  const game::Session s = territories_session();
  const core::TerrainHeights heights = some_heights();
  // The same vertex directions, computed once.
  std::vector<core::Vec3d> dirs;
  for (const auto& r : plugins::borders::session_rings(s)) {
    for (const auto& v : plugins::borders::build_ring_ribbon(r.centre, heights, false, r.radius, r.width, 0.0f).vertices) {
      dirs.push_back(glm::normalize(core::Vec3d(v.position)));
    }
  }
  for (auto _ : state) {
    float sum = 0.0f;
    // A direction with no height adds zero, and the sum is kept so the look-ups can't be optimised
    // away.
    for (const auto& d : dirs) sum += core::terrain_height_at(heights, d).value_or(0.0f);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_BordersHeightLookups200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
