// Navigation benchmarks: the full build on a synthetic planet (fresh and from
// the disk cache), path searches of several lengths against a fine-only
// search, parallel planning against a sequential loop, and the coarse
// derivation against a single thread. Peak memory is the growth of the
// resident high-water mark during one run.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "quarn/core/cube.hpp"
#include "quarn/core/hash.hpp"
#include "quarn/server/nav/bitmap_passes.hpp"
#include "quarn/server/nav/coarse.hpp"
#include "quarn/server/nav/grid_geometry.hpp"
#include "quarn/server/nav/group_paths.hpp"
#include "quarn/server/nav/nav_build.hpp"
#include "quarn/server/nav/path_search.hpp"
#include "quarn/server/nav/tree_placement.hpp"
#include "synthetic_planet.hpp"

namespace nav = quarn::server::nav;
using quarn::core::Vec3d;

namespace {

constexpr std::uint64_t kSeed = 517194;

// Heap bytes in use, and their high-water mark, counted by the replaced
// global allocation functions below (path searches allocate through new).
std::atomic<long> g_heap_live{0};
std::atomic<long> g_heap_peak{0};

void note_alloc(long bytes) {
  const long now = g_heap_live.fetch_add(bytes) + bytes;
  long peak = g_heap_peak.load();
  while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
  }
}

// Growth of the heap's high-water mark during a run.
class HeapPeak {
 public:
  HeapPeak() : base_(g_heap_live.load()) { g_heap_peak.store(base_); }
  double mib() const { return static_cast<double>(g_heap_peak.load() - base_) / (1024.0 * 1024.0); }

 private:
  long base_;
};

// Resets the resident high-water mark and reports its growth since (the
// navigation bitmaps come from calloc, which the heap count does not see).
class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    base_ = read_kib("VmRSS:");
  }
  double mib() const { return static_cast<double>(read_kib("VmHWM:") - base_) / 1024.0; }

 private:
  static long read_kib(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string k;
    long v = 0;
    std::string unit;
    while (in >> k) {
      if (k == key) {
        in >> v;
        return v;
      }
      std::getline(in, unit);
    }
    return 0;
  }
  long base_ = 0;
};

std::filesystem::path bench_root() {
  const char* dir = std::getenv("QUARN_BENCH_DIR");
  return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::temp_directory_path() / "quarn-nav-bench";
}

const quarn::bench::SyntheticPlanet& planet() {
  static const auto p = quarn::bench::make_synthetic_planet(bench_root(), kSeed);
  return p;
}

std::shared_ptr<nav::NavContext> full_build() {
  auto ctx = nav::make_nav_context(planet().atlas_dir);
  nav::river_proximity_thread(planet().atlas_dir / "rivers.riv", planet().atlas_dir, ctx);
  ctx->vein_points.set(nav::make_point_grid(planet().veins));
  nav::nav_build_thread(ctx, kSeed);
  return ctx;
}

std::shared_ptr<nav::NavContext>& built_planet() {
  static std::shared_ptr<nav::NavContext> ctx;
  return ctx;
}

void BM_NavBuild(benchmark::State& state, bool cached) {
  planet();
  const auto cache = bench_root() / "cache";
  if (!cached) std::filesystem::remove_all(cache);
  ::setenv("QUARN_CACHE_DIR", cache.c_str(), 1);
  double peak = 0;
  for (auto _ : state) {
    built_planet().reset();
    PeakMemory mem;
    built_planet() = full_build();
    peak = mem.mib();
  }
  state.counters["peak_MiB"] = peak;
  state.counters["coarse_walkable"] = static_cast<double>(built_planet()->coarse_walkable.load());
}
BENCHMARK_CAPTURE(BM_NavBuild, fresh, false)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_NavBuild, cached, true)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeriveNavCoarse(benchmark::State& state) {
  if (!built_planet()) built_planet() = full_build();
  const auto fine = built_planet()->fine.get();
  for (auto _ : state) {
    nav::NavContext ctx;
    ctx.fine.install(fine);
    nav::derive_nav_coarse(ctx);
    benchmark::DoNotOptimize(ctx.coarse_walkable.load());
  }
}
BENCHMARK(BM_DeriveNavCoarse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeriveCoarseSingleThread(benchmark::State& state) {
  if (!built_planet()) built_planet() = full_build();
  const auto fine = built_planet()->fine.get();
  for (auto _ : state) {
    for (int f = 0; f < nav::kFaces; ++f)
      benchmark::DoNotOptimize(nav::derive_coarse_face(fine->face(f), nav::kFineN, 32, 256).data());
  }
}
BENCHMARK(BM_DeriveCoarseSingleThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// The build's parts on their own, for one face or the whole river set.
std::shared_ptr<nav::NavContext> sources_only() {
  auto ctx = nav::make_nav_context(planet().atlas_dir);
  nav::river_proximity_thread(planet().atlas_dir / "rivers.riv", planet().atlas_dir, ctx);
  ctx->vein_points.set(nav::make_point_grid(planet().veins));
  return ctx;
}

void BM_GrowTreeFace(benchmark::State& state) {
  const auto ctx = sources_only();
  for (auto _ : state) {
    std::vector<std::uint64_t> face(nav::kFineFaceWords, 0);
    nav::grow_tree_face(planet().atlas_dir, *ctx, kSeed, 4, face);
    benchmark::DoNotOptimize(face.data());
  }
}
BENCHMARK(BM_GrowTreeFace)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StampRivers(benchmark::State& state) {
  const auto ctx = sources_only();
  for (auto _ : state) {
    nav::FineBitmap bits = nav::FineBitmap::zeroed();
    nav::stamp_rivers(bits, *ctx->rivers.get());
  }
}
BENCHMARK(BM_StampRivers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MarkWaterFace(benchmark::State& state) {
  const auto ctx = sources_only();
  for (auto _ : state) {
    nav::FineBitmap bits = nav::FineBitmap::zeroed();
    nav::mark_water_face(*ctx, 4, bits.face(4));
    benchmark::DoNotOptimize(bits.face(4).data());
  }
}
BENCHMARK(BM_MarkWaterFace)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Open land near the centre of face 4 with scattered ponds, one large lake
// and one island ringed by water.
struct LakeWorld {
  std::shared_ptr<nav::NavContext> ctx = std::make_shared<nav::NavContext>();
  // The point `east` and `north` planet units (along great circles) from the
  // centre of face 4.
  static Vec3d at(double east_units, double north_units) {
    const double dist = std::hypot(east_units, north_units);
    if (dist == 0.0) return Vec3d(0, 0, 1);
    const double a = dist / nav::kPlanetUnits;
    const Vec3d dir(east_units / dist, north_units / dist, 0);
    return std::cos(a) * Vec3d(0, 0, 1) + std::sin(a) * dir;
  }
  static constexpr double kLakeEast = 3000, kIslandEast = -3000;
  LakeWorld() {
    nav::FineBitmap bits = nav::FineBitmap::zeroed();
    std::uint64_t r = 99;
    auto next = [&r] { return quarn::core::splitmix_frac(r = quarn::core::splitmix_next(r)); };
    for (int k = 0; k < 600; ++k) {
      const Vec3d p = at((next() - 0.5) * 12000, 250 + next() * 3000);  // north of the trip lines
      nav::stamp_blocked_disc(bits, p, 5 + 35 * next());
    }
    nav::stamp_blocked_disc(bits, at(kLakeEast, 0), 100);
    for (int k = 0; k < 360; ++k) {
      const double a = k * nav::kPi / 180;
      nav::stamp_blocked_disc(bits, at(kIslandEast + 60 * std::cos(a), 60 * std::sin(a)), 8);
    }
    for (int f = 0; f < nav::kFaces; ++f) nav::close_diagonal_gaps(bits.face(f), nav::kFineN);
    ctx->fine.install(std::make_shared<const nav::FineBitmap>(std::move(bits)));
    nav::derive_nav_coarse(*ctx);
  }
};
const LakeWorld& lakes() {
  static const LakeWorld w;
  return w;
}

// Times find_path between two points and reports its peak memory and points.
void time_find_path(benchmark::State& state, const Vec3d& a, const Vec3d& b) {
  const auto& w = lakes();
  double peak = 0;
  std::size_t points = 0;
  for (auto _ : state) {
    HeapPeak mem;
    const auto p = nav::find_path(*w.ctx, a, b);
    peak = std::max(peak, mem.mib());
    points = p ? p->size() : 0;
  }
  state.counters["peak_MiB"] = peak;
  state.counters["points"] = static_cast<double>(points);
}

void BM_FindPath(benchmark::State& state) {
  const double d = static_cast<double>(state.range(0));
  time_find_path(state, LakeWorld::at(-d / 2, 100), LakeWorld::at(d / 2, 100));
}
BENCHMARK(BM_FindPath)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// The same trips as one unconfined fine search and smoothing: what the
// coarse and medium levels save.
void BM_FineOnlyPath(benchmark::State& state) {
  const auto& w = lakes();
  const double d = static_cast<double>(state.range(0));
  const Vec3d a = LakeWorld::at(-d / 2, 100), b = LakeWorld::at(d / 2, 100);
  double peak = 0;
  for (auto _ : state) {
    HeapPeak mem;
    const auto g = nav::grid_path_search(*w.ctx, nav::cell_of_point(a, nav::kFineN), nav::cell_of_point(b, nav::kFineN),
                                         nav::kFineN, false, nullptr);
    nav::Path pts{a};
    for (std::size_t k = 1; k < g.cells.size(); ++k) pts.push_back(nav::cell_centre(g.cells[k], nav::kFineN));
    benchmark::DoNotOptimize(nav::smooth_path(*w.ctx, pts).size());
    peak = std::max(peak, mem.mib());
  }
  state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_FineOnlyPath)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_FindPathAroundLake(benchmark::State& state) {
  time_find_path(state, LakeWorld::at(LakeWorld::kLakeEast - 150, 0), LakeWorld::at(LakeWorld::kLakeEast + 150, 0));
}
BENCHMARK(BM_FindPathAroundLake)->Unit(benchmark::kMillisecond);

void BM_FindPathUnreachableIsland(benchmark::State& state) {
  time_find_path(state, LakeWorld::at(LakeWorld::kIslandEast - 300, 0), LakeWorld::at(LakeWorld::kIslandEast, 0));
}
BENCHMARK(BM_FindPathUnreachableIsland)->Iterations(2)->Unit(benchmark::kMillisecond);

std::vector<nav::PathJob> jobs64() {
  std::vector<nav::PathJob> jobs;
  for (int k = 0; k < 64; ++k)
    jobs.push_back({LakeWorld::at(-250 + k * 3, 50 + k), LakeWorld::at(250 - k * 2, 150 - k)});
  return jobs;
}

void BM_PlanPaths64(benchmark::State& state) {
  const auto& w = lakes();
  const auto jobs = jobs64();
  double peak = 0;
  for (auto _ : state) {
    HeapPeak mem;
    benchmark::DoNotOptimize(nav::plan_paths(*w.ctx, jobs));
    peak = std::max(peak, mem.mib());
  }
  state.counters["peak_MiB"] = peak;
  state.counters["threads"] = static_cast<double>(nav::plan_threads(64, std::thread::hardware_concurrency()));
}
BENCHMARK(BM_PlanPaths64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlanPaths64Sequential(benchmark::State& state) {
  const auto& w = lakes();
  const auto jobs = jobs64();
  for (auto _ : state)
    for (const auto& j : jobs) benchmark::DoNotOptimize(nav::find_path(*w.ctx, j.start, j.goal));
}
BENCHMARK(BM_PlanPaths64Sequential)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Heap counting: operator new takes from malloc, so delete gives back to free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  note_alloc(static_cast<long>(malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_heap_live.fetch_sub(static_cast<long>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

BENCHMARK_MAIN();
