// World-model benchmarks. Run from any folder: a synthetic planet is written
// into a temporary directory first. Pairs to compare within one run:
//   BM_GeometryRoundTrip vs BM_NormalizeBaseline   (cost of a face round trip)
//   BM_AtlasSampleWarm vs BM_AtlasSampleLocked, threads 1 / 4 / 16
//                                                  (thread memos against a lock per sample)
//   BM_VeinsCold vs BM_VeinsCached                 (what the disk cache saves)
//   BM_RiverHit narrow vs wide index               (cost of the full-width reach)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <shared_mutex>

#include "quarn/core/atlas.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/core/rivers.hpp"
#include "quarn/core/tile_selection.hpp"
#include "quarn/core/tree_index.hpp"
#include "quarn/core/veins.hpp"
#include "quarn/worldgen/planet.hpp"

namespace {
using namespace quarn::core;
namespace fs = std::filesystem;

// The first caller writes the planet and every later call returns the same path; static
// initialisation makes concurrent first calls wait. The process id in the name keeps parallel runs
// apart.
const fs::path& planet_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("quarn-bench-" + std::to_string(::getpid()));
    quarn::worldgen::PlanetOptions o;
    o.seed = 3;
    // Timing an empty atlas would report misses as if they were samples.
    if (auto written = quarn::worldgen::write_planet(d, o); !written) {
      std::fprintf(stderr, "core_bench: %s\n", written.error().what().c_str());
      // The error_code overload keeps a failed clean-up from throwing, so the process still exits
      // with status 1.
      std::error_code ec;
      fs::remove_all(d, ec);
      std::exit(1);
    }
    std::atexit([] { std::error_code ec; fs::remove_all(planet_dir(), ec); });
    return d;
  }();
  return dir;
}

// The fixed seed gives equal arguments equal directions in every run, which keeps paired
// benchmarks comparable. `spread` is half the side of a cube around the centre: 0.05 about a unit
// vector tilts it by at most about 5 degrees.
std::vector<Vec3d> random_dirs(std::size_t n, const Vec3d& around, double spread) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(-spread, spread);
  std::vector<Vec3d> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(normalize_or_zero(around + Vec3d{u(rng), u(rng), u(rng)}));
  return out;
}

// Linux reports ru_maxrss in KiB, hence the division. It is the peak of the whole process and
// never falls, so it also includes benchmarks that ran earlier.
double max_rss_mib() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_maxrss) / 1024.0;
}

void BM_NormalizeBaseline(benchmark::State& state) {
  const auto dirs = random_dirs(4096, {0.3, 0.5, 0.8}, 1.0);
  std::size_t i = 0;
  // The mask wraps the index, 4096 back to 0, without a division. It works only because the table
  // size is a power of two.
  for (auto _ : state) benchmark::DoNotOptimize(normalize_or_zero(dirs[i++ & 4095]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NormalizeBaseline);

void BM_GeometryRoundTrip(benchmark::State& state) {
  const auto dirs = random_dirs(4096, {0.3, 0.5, 0.8}, 1.0);
  std::size_t i = 0;
  for (auto _ : state) {
    const FaceUv f = dir_to_face_uv(dirs[i++ & 4095]);
    benchmark::DoNotOptimize(face_uv_to_dir(f.face, f.u, f.v));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GeometryRoundTrip);

void BM_CellIdAt(benchmark::State& state) {
  const auto dirs = random_dirs(4096, {0.3, 0.5, 0.8}, 1.0);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(cell_id_at(dirs[i++ & 4095], 16384));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CellIdAt);

// Warm sampling as it was before the thread memos: the layer's shared lock
// and a map look-up for every sample (and the arctangent for the index).
std::optional<float> locked_sample_height(const Atlas& atlas, const Vec3d& d) {
  const FaceUv f = dir_to_face_uv(normalize_or_zero(d));
  // Maps 0..1 to one of 4096 cells: 0.5 gives 2048. The max stops a slightly negative value before
  // the unsigned cast, and the min brings t = 1, which would give 4096, back to 4095.
  const auto cell = [](double t) { return std::min(static_cast<std::uint32_t>(std::floor(std::max(t * 4096.0, 0.0))), 4095u); };
  const std::uint32_t x = cell(f.u), y = cell(f.v);
  std::shared_lock lock(atlas.heights.mutex);
  // Level 6 has 64 tiles of 64 cells along a face edge, so the high bits choose the tile and the
  // low six the cell. For x = 200, y = 130 that is tile (3, 2), column 8, row 2.
  const auto it = atlas.heights.tiles.find(TileKey{x >> 6, y >> 6, f.face, 6});
  if (it == atlas.heights.tiles.end() || !it->second) return std::nullopt;
  // Rows are 65 samples long, so column 8 of row 2 is sample 8 + 65 * 2 = 138. The lock is still
  // held while the sample is read.
  return static_cast<float>(it->second->samples[(x & 63) + 65 * (y & 63)]);
}

template <bool kLocked>
void atlas_sample_warm(benchmark::State& state) {
  // Each instantiation has its own statics, so the locked and unlocked variants each open and warm
  // their own atlas.
  static Atlas* atlas = nullptr;
  static std::vector<Vec3d> dirs;
  // Only thread 0 sets up; the others touch the atlas and directions inside the loop, whose start
  // the library holds back until all threads arrive. The null check keeps the warm atlas across
  // the 1, 4 and 16 thread runs.
  if (state.thread_index() == 0 && !atlas) {
    atlas = new Atlas(planet_dir() / "atlas");
    dirs = random_dirs(4096, quarn::worldgen::planet_landmarks().spawn, 0.05);
    // locked_sample_height only looks tiles up and never loads one, so it depends on this pass.
    for (const Vec3d& d : dirs) (void)sample_height(*atlas, d);  // warm
  }
  // Threads start 97 directions apart, thread 3 at 291, so they do not walk the table in step.
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    const Vec3d& d = dirs[i++ & 4095];
    benchmark::DoNotOptimize(kLocked ? locked_sample_height(*atlas, d) : sample_height(*atlas, d));
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_AtlasSampleWarm(benchmark::State& state) { atlas_sample_warm<false>(state); }
void BM_AtlasSampleLocked(benchmark::State& state) { atlas_sample_warm<true>(state); }
// Wall time is needed here: a thread blocked on the lock uses no CPU time, so CPU time would hide
// the waiting.
BENCHMARK(BM_AtlasSampleWarm)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_AtlasSampleLocked)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();


void BM_VeinsCold(benchmark::State& state) {
  for (auto _ : state) {
    const auto rivers = rasterize_rivers(planet_dir() / "atlas");
    const VeinAtlas terrain(planet_dir() / "atlas");
    // If no river raster was produced, veins are generated with a null pointer instead.
    auto veins = generate_veins(5, terrain, rivers ? &*rivers : nullptr);
    state.counters["veins"] = static_cast<double>(veins.size());
  }
  state.counters["peak_rss_mib"] = max_rss_mib();
}
BENCHMARK(BM_VeinsCold)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_VeinsCached(benchmark::State& state) {
  // A cache inside the benchmark's own folder keeps the user's real cache out of the measurement.
  const fs::path cache = planet_dir() / "cache";
  ::setenv("QUARN_CACHE_DIR", cache.c_str(), 1);
  ::unsetenv("QUARN_NO_CACHE");
  (void)load_or_generate_veins(5, planet_dir() / "atlas");  // fills the cache
  for (auto _ : state) {
    auto w = load_or_generate_veins(5, planet_dir() / "atlas");
    // A miss would time generation, so the run is reported as an error rather than as a cache
    // read.
    if (!w.from_cache) state.SkipWithError("cache miss");
    benchmark::DoNotOptimize(w);
  }
  state.counters["peak_rss_mib"] = max_rss_mib();
}
BENCHMARK(BM_VeinsCached)->Unit(benchmark::kMillisecond);

void BM_TreeSearch(benchmark::State& state) {
  // Built once and shared by the three radii: 400 x 400 cells, about one in ten with a tree, so
  // roughly 16,000 trees.
  static TreeIndex* index = [] {
    auto* t = new TreeIndex();
    std::mt19937_64 rng(7);
    for (std::uint32_t j = 8000; j < 8400; ++j)
      for (std::uint32_t i = 8000; i < 8400; ++i) t->set_tree(4, i, j, rng() % 10 == 0);
    return t;
  }();
  // Cell 8200 is the middle of the planted 8000 to 8399, leaving about 200 cells on each side.
  const Vec3d centre = *face_uv_to_dir(4, 8200.3 / 16384, 8200.7 / 16384);
  const double radius = static_cast<double>(state.range(0));
  std::size_t found = 0;
  for (auto _ : state) found = trees_within_radius(*index, centre, {}, radius).size();
  state.counters["trees"] = static_cast<double>(found);
}
BENCHMARK(BM_TreeSearch)->Arg(10)->Arg(50)->Arg(150)->Unit(benchmark::kMicrosecond);

void BM_RiverHit(benchmark::State& state) {
  // Same river course; range(0) is its width (half-width = width / 25 m).
  std::vector<River> rivers;
  const Vec3d start = quarn::worldgen::planet_landmarks().spawn;
  for (int r = 0; r < 40; ++r) {
    River river;
    river.width = static_cast<float>(state.range(0));
    for (int k = 0; k < 200; ++k) {
      // Offsets run from -0.04 to just under 0.04 on both axes, the same spread as the query
      // directions; r = 20, k = 100 falls on the start itself.
      const Vec3d p = normalize_or_zero(start + Vec3d{r * 0.002 - 0.04, k * 0.0004 - 0.04, 0});
      // Points are stored as latitude then longitude in radians, with longitude 0 towards +z.
      river.points.emplace_back(static_cast<float>(std::asin(p.y)), static_cast<float>(std::atan2(p.x, p.z)));
    }
    rivers.push_back(std::move(river));
  }
  const RiverIndex index = build_river_index(rivers);
  const auto dirs = random_dirs(4096, start, 0.04);
  std::size_t i = 0, hits = 0;
  for (auto _ : state) hits += river_hit_at(index, dirs[i++ & 4095], 0.5, 40, 0);
  // The wider rivers change how many queries hit, so the share helps explain a time difference
  // between the two widths.
  state.counters["hit_share"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RiverHit)->Arg(50)->Arg(900);

void BM_SelectTerrainTiles(benchmark::State& state) {
  ChunkStore store;
  // Every tile of levels 0-8 on face 4 is built: about 87000 entries.
  for (std::uint8_t level = 0; level <= 8; ++level)
    for (std::uint32_t y = 0; y < (1u << level); ++y)
      for (std::uint32_t x = 0; x < (1u << level); ++x) store.chunks[{x, y, 4, level}] = ChunkState::Ready;
  std::unordered_set<TileKey> previous;
  TileSelection sel;
  sel.chunks = &store;
  // The selection keeps pointers to store and previous, so both must outlive it. The loop assigns
  // into the same set, which keeps this pointer valid.
  sel.previous = &previous;
  // The store is filled only to level 8, so splits to 9 and 10 meet tiles that have no entry.
  sel.max_level = 10;
  sel.split_factor = 2.0;
  sel.camera_position = Vec3d{0.1, 0.05, 1.0} * (PLANET_RADIUS + 400.0) / length3(Vec3d{0.1, 0.05, 1.0});
  sel.view_direction = normalize_or_zero(sel.camera_position);
  // The angle at the planet's centre between the point below the camera and the horizon.
  sel.horizon_margin = std::acos(PLANET_RADIUS / length3(sel.camera_position));
  for (auto _ : state) {
    select_all_terrain_tiles(sel);
    // Feeds each selection to the next, as successive frames would. Rebuilding the set is part of
    // the measured time.
    previous = std::unordered_set<TileKey>(sel.draw.begin(), sel.draw.end());
  }
  state.counters["drawn"] = static_cast<double>(sel.draw.size());
  state.counters["wanted"] = static_cast<double>(sel.wanted.size());
}
BENCHMARK(BM_SelectTerrainTiles)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
