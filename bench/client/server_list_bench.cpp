// The multiplayer server list with 5,000 listed servers against 50: a frame
// where nothing changed, and a frame where one server's ping came back. Run
// with build/bench/client/client_bench --benchmark_filter=ServerList.
#include <benchmark/benchmark.h>

#include <string>

#include "headless_client.hpp"
#include "net/registry.hpp"

namespace {

using namespace quarn;
using game::AppState;

// The client on the server list with `n` servers.
struct ListApp : bench::HeadlessClient {
  explicit ListApp(std::size_t n) : HeadlessClient(AppState::ServerList) {
    for (int i = 0; i < 2000 && (i < 2 || browser().fetching); ++i) app.update();
    net::ServerBrowser& b = browser();
    b.error.reset();
    b.servers.clear();
    for (std::size_t i = 0; i < n; ++i) {
      net::ServerEntry e{"Server " + std::to_string(i), "EU", "127.0.0.1", static_cast<std::uint16_t>(1000 + i),
                         static_cast<std::uint32_t>(i % 8), 8, std::nullopt, false};
      if (auto addr = net::entry_address(e)) b.pinged.insert(*addr);  // no real pings
      b.servers.push_back(std::move(e));
    }
    for (int i = 0; i < 3; ++i) app.update();
  }
  net::ServerBrowser& browser() { return app.world().resource_mut<net::ServerBrowser>(); }
};

void BM_ServerListIdleFrame(benchmark::State& state) {
  ListApp a(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) a.app.update();
}
BENCHMARK(BM_ServerListIdleFrame)->Arg(50)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_ServerListPingArrives(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  ListApp a(n);
  std::uint32_t ms = 1;
  std::size_t i = 0;
  for (auto _ : state) {
    net::ServerBrowser& b = a.browser();
    b.pings[*net::entry_address(b.servers[i++ % n])] = ms++;
    a.app.update();
  }
}
BENCHMARK(BM_ServerListPingArrives)->Arg(50)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
