// Navigation benchmarks, each beside the code it replaced (baseline.hpp) in
// the same run: the full build on a synthetic planet (fresh and from the disk
// cache, with its peak memory against the memory its products keep), the
// tree growth of one face, path searches of several lengths and to an
// unreachable goal, and parallel planning. The fresh builds also check that
// both give the same bytes.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <new>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "baseline.hpp"
#include "synthetic_planet.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/core/hash.hpp"
#include "quarn/server/nav/bitmap_passes.hpp"
#include "quarn/server/nav/coarse.hpp"
#include "quarn/server/nav/grid_geometry.hpp"
#include "quarn/server/nav/group_paths.hpp"
#include "quarn/server/nav/nav_build.hpp"
#include "quarn/server/nav/path_search.hpp"
#include "quarn/server/nav/regions.hpp"
#include "quarn/server/nav/tree_placement.hpp"
#include "quarn/server/nav/walkability.hpp"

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
  // Resident growth now.
  double now_mib() const { return static_cast<double>(read_kib("VmRSS:") - base_) / 1024.0; }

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

// The build's inputs: rivers, river proximity and vein points published.
std::shared_ptr<nav::NavContext> sources_only() {
  auto ctx = nav::make_nav_context(planet().atlas_dir);
  nav::river_proximity_thread(planet().atlas_dir / "rivers.riv", planet().atlas_dir, ctx);
  ctx->vein_points.set(nav::make_point_grid(planet().veins));
  return ctx;
}

// What a build leaves: its three products.
struct Products {
  std::shared_ptr<const nav::FineBitmap> fine;
  std::shared_ptr<const nav::CoarseGrid> coarse;
  std::span<const std::uint64_t> trees[6];
  std::shared_ptr<const void> keep_trees;
};

Products build_now(const std::shared_ptr<nav::NavContext>& ctx) {
  nav::nav_build_thread(ctx, kSeed);
  Products p{ctx->fine.get(), ctx->coarse.get(), {}, ctx->tree_index.get()};
  const auto* index = static_cast<const quarn::core::TreeIndex*>(p.keep_trees.get());
  for (std::uint8_t f = 0; f < 6; ++f) p.trees[f] = index->face_words(f);
  return p;
}

Products build_then(const std::shared_ptr<nav::NavContext>& ctx) {
  auto old = quarn::bench::baseline::old_nav_build(*ctx, kSeed);
  Products p{old.fine, old.coarse, {}, old.trees};
  for (int f = 0; f < 6; ++f) p.trees[f] = old.trees->faces[f];
  return p;
}

bool same_products(const Products& a, const Products& b) {
  if (std::memcmp(a.fine->words().data(), b.fine->words().data(), nav::kFineBitmapBytes) != 0) return false;
  for (int f = 0; f < 6; ++f) {
    if (a.coarse->faces[f] != b.coarse->faces[f]) return false;
    if (std::memcmp(a.trees[f].data(), b.trees[f].data(), a.trees[f].size_bytes()) != 0) return false;
  }
  return true;
}

Products& kept(bool baseline) {
  static Products now, then;
  return baseline ? then : now;
}

// range(0): 1 = the baseline. range(1): 1 = from the cache (left by the fresh run).
void BM_NavBuild(benchmark::State& state) {
  const bool baseline = state.range(0) == 1;
  const bool cached = state.range(1) == 1;
  planet();
  const auto cache = bench_root() / (baseline ? "cache-baseline" : "cache");
  if (!cached) std::filesystem::remove_all(cache);
  ::setenv("QUARN_CACHE_DIR", cache.c_str(), 1);
  double peak = 0, data = 0;
  for (auto _ : state) {
    state.PauseTiming();
    kept(baseline) = {};
    auto ctx = sources_only();
    ::malloc_trim(0);
    PeakMemory mem;
    state.ResumeTiming();
    kept(baseline) = baseline ? build_then(ctx) : build_now(ctx);
    state.PauseTiming();
    peak = mem.mib();
    ::malloc_trim(0);
    data = mem.now_mib();  // the products, with the sources still held as before the build
    ctx.reset();
    state.ResumeTiming();
  }
  state.counters["peak_MiB"] = peak;
  state.counters["kept_MiB"] = data;
  state.counters["peak_per_kept"] = data > 0 ? peak / data : 0;
  if (!cached && kept(false).fine && kept(true).fine)
    state.counters["same_bytes"] = same_products(kept(false), kept(true)) ? 1 : 0;
}
BENCHMARK(BM_NavBuild)
    ->ArgNames({"baseline", "cached"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DeriveNavCoarse(benchmark::State& state) {
  const auto fine = kept(false).fine ? kept(false).fine : build_now(sources_only()).fine;
  for (auto _ : state) {
    nav::NavContext ctx;
    ctx.fine.install(fine);
    nav::derive_nav_coarse(ctx);
    benchmark::DoNotOptimize(ctx.coarse_walkable.load());
  }
}
BENCHMARK(BM_DeriveNavCoarse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeriveCoarseSingleThread(benchmark::State& state) {
  const auto fine = kept(false).fine ? kept(false).fine : build_now(sources_only()).fine;
  for (auto _ : state) {
    for (int f = 0; f < nav::kFaces; ++f)
      benchmark::DoNotOptimize(nav::derive_coarse_face(fine->face(f), nav::kFineN, 32, 256).data());
  }
}
BENCHMARK(BM_DeriveCoarseSingleThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// Growing the trees of one face; range(0): 1 = the baseline (one thread per face then).
void BM_GrowTreeFace(benchmark::State& state) {
  const auto ctx = sources_only();
  for (auto _ : state) {
    if (state.range(0) == 1) {
      std::vector<std::uint64_t> face(nav::kFineFaceWords, 0);
      quarn::bench::baseline::old_grow_tree_face(*ctx, kSeed, 4, face);
      benchmark::DoNotOptimize(face.data());
    } else {
      quarn::core::TreeIndex index;
      constexpr std::uint8_t kFace4[] = {4};
      nav::grow_trees(*ctx, kSeed, kFace4, index);
      benchmark::DoNotOptimize(index.face_words(4).data());
    }
  }
}
BENCHMARK(BM_GrowTreeFace)->ArgName("baseline")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// Times a path search between two points (today's, or the baseline's when
// `baseline`) and reports its peak heap and points.
void time_find_path(benchmark::State& state, const Vec3d& a, const Vec3d& b, bool baseline) {
  const auto& w = lakes();
  double peak = 0;
  std::size_t points = 0;
  for (auto _ : state) {
    HeapPeak mem;
    const auto p = baseline ? quarn::bench::baseline::old_find_path(*w.ctx, a, b) : nav::find_path(*w.ctx, a, b);
    peak = std::max(peak, mem.mib());
    points = p ? p->size() : 0;
  }
  state.counters["peak_MiB"] = peak;
  state.counters["points"] = static_cast<double>(points);
}

// range(0): trip length in planet units; range(1): 1 = the baseline.
void BM_FindPath(benchmark::State& state) {
  const double d = static_cast<double>(state.range(0));
  time_find_path(state, LakeWorld::at(-d / 2, 100), LakeWorld::at(d / 2, 100), state.range(1) == 1);
}
BENCHMARK(BM_FindPath)
    ->ArgNames({"units", "baseline"})
    ->ArgsProduct({{50, 500, 5000}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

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
  time_find_path(state, LakeWorld::at(LakeWorld::kLakeEast - 150, 0), LakeWorld::at(LakeWorld::kLakeEast + 150, 0),
                 state.range(0) == 1);
}
BENCHMARK(BM_FindPathAroundLake)->ArgName("baseline")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_FindPathUnreachableIsland(benchmark::State& state) {
  time_find_path(state, LakeWorld::at(LakeWorld::kIslandEast - 300, 0), LakeWorld::at(LakeWorld::kIslandEast, 0),
                 state.range(0) == 1);
}
BENCHMARK(BM_FindPathUnreachableIsland)->ArgName("baseline")->Arg(1)->Arg(0)->Iterations(2)->Unit(benchmark::kMillisecond);

// Building the connected regions of the whole planet's walkable cells (as a
// path search does after the blocked cells changed).
void BM_FineRegions(benchmark::State& state) {
  const auto& w = lakes();
  for (auto _ : state) {
    const nav::WalkView view = nav::walk_view(*w.ctx);
    benchmark::DoNotOptimize(nav::build_fine_regions(view));
  }
}
BENCHMARK(BM_FineRegions)->Unit(benchmark::kMillisecond)->UseRealTime();

// The update a path search makes after a building changed the blocked
// cells: the tiles the change touched are rebuilt, the others reused.
void BM_FineRegionsAfterBlocking(benchmark::State& state) {
  const auto& w = lakes();
  std::shared_ptr<const nav::FineRegions> previous;
  {
    const nav::WalkView view = nav::walk_view(*w.ctx);
    previous = nav::build_fine_regions(view);
  }
  std::uint32_t k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::uint64_t cell = nav::pack_cell({8000 + (k++ % 64), 8000, 4});
    nav::block_cells(*w.ctx, std::span(&cell, 1));
    state.ResumeTiming();
    const nav::WalkView view = nav::walk_view(*w.ctx);
    previous = nav::build_fine_regions(view, previous.get());
  }
  std::vector<std::uint64_t> all;
  for (std::uint32_t i = 0; i < 64; ++i) all.push_back(nav::pack_cell({8000 + i, 8000, 4}));
  nav::unblock_cells(*w.ctx, all);
}
BENCHMARK(BM_FineRegionsAfterBlocking)->Unit(benchmark::kMillisecond)->UseRealTime();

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
