// The network pump applying a burst of 10,000 queued events in one frame (the
// flood that follows a join), against the floor of only taking the same events
// off the queue. Run with build/bench/client/client_bench.
#include <benchmark/benchmark.h>

#include <vector>

#include "flow/net_pump.hpp"
#include "net/bridge.hpp"
#include "shared/app_state.hpp"

namespace {

using namespace quarn;
using net::NetEvent;
using protocol::ServerMsg;

// Both benchmarks report this many items per iteration, so their rates compare directly.
constexpr int kEvents = 10000;

// A join's mix: unit and building lists, chat, player lists, territories, clock ticks.
std::vector<NetEvent> burst() {
  std::vector<NetEvent> out;
  out.reserve(kEvents);
  // Each case pushes exactly one event, so i keeps step with the size. 10,000 is 1,666 rounds of
  // six plus four, so the first four kinds come once more than the last two.
  for (int i = 0; out.size() < kEvents; ++i) {
    switch (i % 6) {
      case 0: {
        ServerMsg::Units units;
        units.records.resize(8);
        out.push_back({std::move(units)});
        break;
      }
      case 1: {
        ServerMsg::Buildings b;
        b.records.resize(4);
        out.push_back({std::move(b)});
        break;
      }
      case 2: {
        ServerMsg::ChatMessage chat;
        chat.line.text = "ciao a tutti, come va la costruzione?";
        out.push_back({std::move(chat)});
        break;
      }
      case 3: {
        ServerMsg::PlayerList list;
        list.players.resize(4);
        out.push_back({std::move(list)});
        break;
      }
      case 4: {
        ServerMsg::Territories t;
        t.views.resize(2);
        // The cast keeps the low byte, so owners repeat over a long burst: i = 262 gives 6. The
        // second view keeps its default owner.
        t.views[0].owner[0] = static_cast<std::uint8_t>(i);
        out.push_back({std::move(t)});
        break;
      }
      default: out.push_back({ServerMsg::Clock{16812000.0 + i, 60.0}}); break;
    }
  }
  return out;
}

struct PumpApp {
  engine::App app;
  net::EventSender events;

  // The queues come in by value so that their ends can be split up: the sender stays here for the
  // benchmark to push into, while the matching receiver moves into the bridge resource.
  explicit PumpApp(net::NetQueues q = net::make_net_queues()) : events(q.event_tx) {
    app.init_state(game::AppState::Loading);
    app.init_resource<game::Session>();
    game::register_pump_sinks(app);
    app.insert_resource(net::NetBridge{std::move(q.event_rx), std::move(q.command_tx)});
    app.add_systems(engine::Update, game::pump_net);
    // A first frame before any event is queued keeps start-up work out of the timing.
    app.update();
  }
};

void BM_PumpAppliesTenThousandEvents(benchmark::State& state) {
  // One app serves all iterations, so later bursts are applied to a session that earlier ones have
  // already filled.
  PumpApp a;
  for (auto _ : state) {
    // Building and queueing the burst allocates a lot, so the clock stops for it.
    state.PauseTiming();
    for (NetEvent& e : burst()) a.events.push(std::move(e));
    state.ResumeTiming();
    a.app.update();  // one frame: every event applied
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_PumpAppliesTenThousandEvents)->Unit(benchmark::kMillisecond);

void BM_QueueDrainOnly(benchmark::State& state) {
  net::NetQueues q = net::make_net_queues();
  std::vector<NetEvent> taken(256);
  for (auto _ : state) {
    state.PauseTiming();
    for (NetEvent& e : burst()) q.event_tx.push(std::move(e));
    state.ResumeTiming();
    // Batches hold up to 256 events, so 10,000 take at least 40 calls (39 full ones and 16 left
    // over), plus the one that returns zero and ends the loop.
    std::size_t n = 0;
    while (std::size_t got = q.event_rx.try_recv_bulk(taken.data(), taken.size())) n += got;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_QueueDrainOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
