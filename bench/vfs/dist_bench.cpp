// Distribution: indexing installed files for the updater against b3sum hashing
// the same file on one thread, and asset reads from the packed bundle against
// loose files, from 1 and 16 threads.
//
//   QUARN_BENCH_INDEX_MB   size of the indexed file (default 64; the figures
//                          in docs/performance.md use 2048)
//   QUARN_BENCH_DIR        where the test files go (default the temporary folder)

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "quarn/core/asset_source.hpp"
#include "quarn/core/env.hpp"
#include "quarn/update/chunk.hpp"
#include "quarn/update/job.hpp"
#include "quarn/update/recipe.hpp"
#include "quarn/vfs/asset_source.hpp"
#include "quarn/vfs/bundle_pack.hpp"

namespace {
namespace fs = std::filesystem;
using namespace quarn;

fs::path bench_dir() {
  static const fs::path dir = [] {
    fs::path base = core::env_string("QUARN_BENCH_DIR").value_or(fs::temp_directory_path().string());
    fs::path d = base / ("quarn-dist-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::temp_directory_path() / ("quarn-dist-bench-" + std::to_string(::getpid())), ec);
      if (auto b = core::env_string("QUARN_BENCH_DIR")) fs::remove_all(fs::path(*b) / ("quarn-dist-bench-" + std::to_string(::getpid())), ec);
    });
    return d;
  }();
  return dir;
}

// Bytes like a build's: compressed assets are close to random.
void write_random(const fs::path& p, std::uint64_t bytes, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::ofstream out(p, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);
  for (std::uint64_t done = 0; done < bytes;) {
    for (auto& w : block) w = rng();
    const std::uint64_t n = std::min<std::uint64_t>(bytes - done, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

const fs::path& index_file() {
  static const fs::path p = [] {
    const auto mb = core::env_number<std::uint64_t>("QUARN_BENCH_INDEX_MB", 64);
    fs::path f = bench_dir() / "build.bin";
    write_random(f, mb << 20, 1);
    return f;
  }();
  return p;
}

void BM_IndexInstalledFile(benchmark::State& state) {
  const fs::path& f = index_file();
  const std::uint64_t size = fs::file_size(f);
  for (auto _ : state) {
    auto [tx, rx] = update::Channel<update::JobMsg>::make();
    auto index = update::index_installed_files({{f, size}}, tx);
    benchmark::DoNotOptimize(index);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_IndexInstalledFile)->Unit(benchmark::kMillisecond)->UseRealTime();



// The cutting alone, over bytes in memory.
void BM_FastCdcCutInMemory(benchmark::State& state) {
  std::vector<std::uint8_t> data(64 << 20);
  std::mt19937_64 rng(2);
  for (std::size_t i = 0; i < data.size(); i += 8) {
    const std::uint64_t w = rng();
    std::memcpy(&data[i], &w, 8);
  }
  for (auto _ : state) {
    std::span<const std::uint8_t> rest(data);
    std::size_t chunks = 0;
    while (!rest.empty()) {
      const auto c = update::fastcdc_cut(rest.first(std::min(rest.size(), update::kUpdateChunking.max)), update::kUpdateChunking);
      rest = rest.subspan(c.len);
      ++chunks;
    }
    benchmark::DoNotOptimize(chunks);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_FastCdcCutInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HashFileOneThread(benchmark::State& state) {
  const fs::path& f = index_file();
  for (auto _ : state) benchmark::DoNotOptimize(update::hash_file_blake3(f));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(f)));
}
BENCHMARK(BM_HashFileOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_B3sumOneThread(benchmark::State& state) {
  const fs::path& f = index_file();
  const std::string cmd = "b3sum --num-threads 1 --no-names '" + f.string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("b3sum failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(f)));
}
BENCHMARK(BM_B3sumOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// A recipe whose top object carries `range(0)` unknown keys (which a reader
// ignores, and checks for repeats): the time per key should not grow with the
// number of keys, since a hostile reply of 10 MiB holds about a million.
void BM_ParseRecipeWideObject(benchmark::State& state) {
  std::string text = R"({"recipeVersion":1,"version":"1.0.0","platform":"linux-x86_64","chunkBase":"https://c/","files":[])";
  for (std::int64_t k = 0; k < state.range(0); ++k) text += ",\"k" + std::to_string(k) + "\":0";
  text += "}";
  for (auto _ : state) {
    auto r = update::parse_recipe(text);
    if (!r) state.SkipWithError("recipe refused");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseRecipeWideObject)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond)->Complexity();

// An asset tree of 16 KiB files, loose and packed (enciphered, as shipped).
constexpr int kAssetFiles = 2000;
struct AssetTree {
  fs::path root = bench_dir() / "game";
  std::vector<fs::path> paths;
  std::shared_ptr<const core::AssetBundle> bundle;
};
const AssetTree& asset_tree() {
  static const AssetTree t = [] {
    AssetTree tree;
    std::mt19937 rng(5);
    for (int i = 0; i < kAssetFiles; ++i) {
      const fs::path rel = fs::path("assets") / "atlas" / std::to_string(i % 40) / (std::to_string(i) + ".hgt");
      fs::create_directories((tree.root / rel).parent_path());
      // Half the files like atlas tiles (zstd frames already: stored as they
      // are), half like composite definitions (JSON text: stored compressed).
      std::string bytes;
      if (i % 2 == 0) {
        bytes.resize(16 * 1024);
        for (auto& b : bytes) b = static_cast<char>(rng());
      } else {
        while (bytes.size() < 16 * 1024) {
          bytes += "{\"part\":\"wall_" + std::to_string(rng() % 50) + "\",\"offset\":[" + std::to_string(rng() % 1000) +
                   "," + std::to_string(rng() % 1000) + ",0.5],\"scale\":1.0},\n";
        }
      }
      std::ofstream(tree.root / rel, std::ios::binary) << bytes;
      tree.paths.push_back(tree.root / rel);
    }
    auto files = vfs::collect_pack_files(tree.root);
    vfs::PackOptions options;
    options.level = 3;
    options.key = vfs::builtin_bundle_key();
    if (!vfs::write_bundle(tree.root / "assets.bundle", *files, options)) std::abort();
    tree.bundle = vfs::as_asset_bundle(vfs::open_bundle(tree.root / "assets.bundle", options.key).value());
    return tree;
  }();
  return t;
}

// Keys in the bundle are relative to the game folder, as at run time.
void read_assets(benchmark::State& state, bool packed) {
  const AssetTree& tree = asset_tree();
  static std::once_flag chdir_once;
  std::call_once(chdir_once, [&] { fs::current_path(tree.root); });
  if (state.thread_index() == 0) core::install_asset_source({packed ? tree.bundle : nullptr, std::nullopt});
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 97;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    auto data = core::read_asset_bytes(tree.paths[i % tree.paths.size()].lexically_relative(tree.root));
    if (!data) state.SkipWithError("read failed");
    bytes += static_cast<std::int64_t>(data ? data->size() : 0);
    i += 7;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}
void BM_ReadLooseFiles(benchmark::State& state) { read_assets(state, false); }
void BM_ReadEncipheredBundle(benchmark::State& state) { read_assets(state, true); }
BENCHMARK(BM_ReadLooseFiles)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_ReadEncipheredBundle)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
