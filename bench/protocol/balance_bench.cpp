// Balance lookups per second on readers while one writer installs new values
// as fast as it can, beside the same lookups with no writer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "quarn/protocol/balance/lookups.hpp"

namespace {

using namespace quarn::protocol;
using namespace quarn::protocol::balance;

void lookups(benchmark::State& state) {
  std::uint64_t sum = 0;
  for (auto _ : state) {
    sum += building_worker_slots(BuildingKind::Vineyard);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LookupsQuiet(benchmark::State& state) { lookups(state); }

std::atomic<bool> g_stop{false};
std::thread g_writer;

void start_writer(const benchmark::State&) {
  g_stop = false;
  g_writer = std::thread([] {
    Balance b = default_balance();
    std::uint32_t n = 0;
    while (!g_stop.load(std::memory_order_relaxed)) {
      b.buildings[BuildingKind::House].housing = ++n;
      (void)install_balance(b);
    }
  });
}

void stop_writer(const benchmark::State&) {
  g_stop = true;
  g_writer.join();
  (void)install_balance(default_balance());
}

void BM_LookupsWhileInstalling(benchmark::State& state) { lookups(state); }

BENCHMARK(BM_LookupsQuiet)->Threads(1)->Threads(4);
BENCHMARK(BM_LookupsWhileInstalling)->Setup(start_writer)->Teardown(stop_writer)->Threads(1)->Threads(4);

}  // namespace
