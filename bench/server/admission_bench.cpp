// A joined client's Ping round trip while 100 peers keep sending Hellos with a
// wrong password, beside the same round trip on an idle server, in one run:
//  - BM_PingRoundTrip/0: nobody else connects (the baseline);
//  - BM_PingRoundTrip/100: 100 concurrent bad-password Hellos, default limits
//    (an address that keeps failing is refused without hashing);
//  - BM_PingRoundTripNoPeerLimits/100: the same flood with the per-address
//    limits lifted (pending connections, failed passwords), so that every
//    Hello reaches the password check: what the admission pool alone keeps
//    away from the joined player.
// The server hashes with Argon2id (64 MiB); the flood's counters report how
// many Hellos were answered while the Pings ran.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "loopback_client.hpp"
#include "quarn/core/log.hpp"

namespace quarn::server {
namespace {

using testing::ClientRuntime;
using testing::LoopbackClient;

constexpr const char* kPassword = "Secret";

// `peers` threads, each sending one Hello with a wrong password after another.
class BadPasswordFlood {
 public:
  BadPasswordFlood(const ServerHandle& server, int peers) {
    for (int i = 0; i < peers; ++i) {
      threads_.emplace_back([this, &server] {
        while (!stop_.load()) {
          LoopbackClient c(rt_, server);
          auto reply = c.hello({.password = std::string("wrong")});
          (reply ? answered_ : failed_).fetch_add(1);
        }
      });
    }
  }
  ~BadPasswordFlood() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  std::uint64_t answered() const { return answered_.load(); }
  std::uint64_t failed() const { return failed_.load(); }

 private:
  ClientRuntime rt_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> answered_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::vector<std::thread> threads_;
};

void ping_round_trips(benchmark::State& state, StartOptions opts) {
  core::log("quarn_server")->set_level(spdlog::level::warn);  // a line per refused Hello otherwise
  ServerConfig cfg;
  cfg.password = kPassword;
  cfg.max_players = 1000;
  opts = testing::without_navigation(std::move(opts));
  auto started = start_server(cfg, testing::loopback0(), std::nullopt, std::move(opts));
  if (!started) {
    state.SkipWithError(started.error().what().c_str());
    return;
  }
  ServerHandle& server = *started;
  ClientRuntime rt;
  LoopbackClient player(rt, server);
  auto reply = player.hello({.password = std::string(kPassword)});
  if (!reply || !std::holds_alternative<protocol::Welcome>(reply->value)) {
    state.SkipWithError("the player was not welcomed");
    return;
  }
  const auto pong = protocol::ServerMsg(protocol::ServerMsg::Pong{}).value.index();
  std::optional<BadPasswordFlood> flood;
  if (state.range(0) > 0) {
    flood.emplace(server, static_cast<int>(state.range(0)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the flood under way
  }
  const auto answered_before = flood ? flood->answered() : 0;
  const auto failed_before = flood ? flood->failed() : 0;
  std::uint64_t n = 0;
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!player.send(protocol::ClientMsg::Ping{++n}).ok()) {
      state.SkipWithError("ping not sent");
      break;
    }
    player.tags_until(pong);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
  state.counters["max_ms"] = ms.back();
  if (flood) {
    state.counters["hellos_refused"] = static_cast<double>(flood->answered() - answered_before);
    state.counters["turned_away"] = static_cast<double>(flood->failed() - failed_before);
  }
}

void BM_PingRoundTrip(benchmark::State& state) { ping_round_trips(state, {}); }
BENCHMARK(BM_PingRoundTrip)->Arg(0)->Arg(100)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PingRoundTripNoPeerLimits(benchmark::State& state) {
  StartOptions opts;
  opts.password_attempts.burst = 1e12;
  opts.pending = PendingLimits{1000, 1000};
  ping_round_trips(state, std::move(opts));
}
BENCHMARK(BM_PingRoundTripNoPeerLimits)->Arg(100)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarn::server

BENCHMARK_MAIN();
