// Server connection costs, each beside a baseline measured in the same run:
//  - handshakes per second: the game handshake to Welcome vs the bare QUIC+TLS handshake;
//  - broadcast of a 2000-building batch to 64 clients: encode once (ours) vs encode per client,
//    and end to end over loopback QUIC;
//  - loopback throughput of queued messages: messages/s and MB/s, vs raw stream writes.

#include <benchmark/benchmark.h>

#include <asio/detached.hpp>

#include "loopback_client.hpp"
#include "quarn/protocol/batching.hpp"
#include "quarn/server/outbox.hpp"

namespace quarn::server {
namespace {

using testing::ClientRuntime;
using testing::LoopbackClient;

ServerHandle start_bench_server() {
  ServerConfig cfg;
  cfg.max_players = 1u << 20;
  StartOptions opts = testing::without_navigation();
  auto s = start_server(cfg, testing::loopback0(), std::nullopt, std::move(opts));
  if (!s) throw std::runtime_error(s.error().what());
  return std::move(s).value();
}

void BM_HandshakeToWelcome(benchmark::State& state) {
  auto server = start_bench_server();
  ClientRuntime rt;
  for (auto _ : state) {
    LoopbackClient c(rt, server);
    auto reply = c.hello({.spectator = true});
    if (!reply || !std::holds_alternative<protocol::Welcome>(reply->value)) state.SkipWithError("no welcome");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandshakeToWelcome)->UseRealTime()->Unit(benchmark::kMillisecond);

// Baseline: the transport handshake alone against a plain QUIC endpoint.
void BM_HandshakeQuicOnly(benchmark::State& state) {
  ClientRuntime server_rt;
  auto cert = *quic::generate_certificate({"localhost"});
  quic::ServerOptions opts;
  opts.credentials = *quic::make_server_credentials(cert);
  auto ep = *quic::Endpoint::bind(server_rt.io.get_executor(), testing::loopback0(), opts);
  asio::co_spawn(
      ep->executor(),
      [ep]() -> asio::awaitable<void> {
        while (auto c = co_await ep->accept()) {
          asio::co_spawn(
              c->executor(), [c]() -> asio::awaitable<void> { (void)co_await c->handshake(); }, asio::detached);
        }
      },
      asio::detached);
  ClientRuntime rt;
  for (auto _ : state) {
    quic::ClientOptions co;
    co.verify = quic::pin_certificate(cert.der);
    auto conn = *quic::connect(rt.io.get_executor(), ep->local_endpoint(), co);
    auto ok = asio::co_spawn(
                  conn->executor(),
                  [conn]() -> asio::awaitable<bool> { co_return (co_await conn->handshake()).ok(); },
                  asio::use_future)
                  .get();
    if (!ok) state.SkipWithError("handshake failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandshakeQuicOnly)->UseRealTime()->Unit(benchmark::kMillisecond);

std::vector<protocol::BuildingRecord> buildings(std::size_t n) {
  std::vector<protocol::BuildingRecord> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].id = i + 1;
    out[i].owner[0] = static_cast<std::uint8_t>(i);
    out[i].at = Vec3d(0.3, 0.9, 0.1 * static_cast<double>(i % 10));
    out[i].points = {Vec3d(0.3, 0.9, 0.1), Vec3d(0.31, 0.9, 0.1), Vec3d(0.3, 0.91, 0.1), Vec3d(0.3, 0.9, 0.11)};
    out[i].contents = {{protocol::Resource{}, 20}};
  }
  return out;
}

struct SixtyFourClients {
  WorldState world{ServerConfig{}};
  std::vector<ClientReceiver> receivers;
  SixtyFourClients() {
    for (std::uint8_t i = 0; i < 64; ++i) {
      auto q = new_client_queue();
      ConnectedClient c;
      c.sender = q.sender;
      world.clients[PlayerId{i}] = c;
      receivers.push_back(std::move(q.receiver));
    }
  }
};

void BM_Broadcast2000BuildingsTo64(benchmark::State& state) {
  SixtyFourClients clients;
  const auto msgs = protocol::batch_messages<protocol::ServerMsg::Buildings>(buildings(2000), protocol::kBuildingBatch);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& m : msgs) broadcast_to_clients(clients.world, m);
    state.PauseTiming();
    bytes = clients.world.clients.begin()->second.sender.pending_bytes();
    clients = SixtyFourClients();
    state.ResumeTiming();
  }
  state.counters["frame_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Broadcast2000BuildingsTo64)->Unit(benchmark::kMillisecond);

// Baseline: one encoding per client, as a per-client copy of the message would cost.
void BM_Broadcast2000BuildingsTo64_EncodePerClient(benchmark::State& state) {
  SixtyFourClients clients;
  const auto msgs = protocol::batch_messages<protocol::ServerMsg::Buildings>(buildings(2000), protocol::kBuildingBatch);
  for (auto _ : state) {
    for (const auto& m : msgs) {
      for (const auto& [id, c] : clients.world.clients) send_to_client(c.sender, m);
    }
    state.PauseTiming();
    clients = SixtyFourClients();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Broadcast2000BuildingsTo64_EncodePerClient)->Unit(benchmark::kMillisecond);

// The same batch end to end: queued by the server, read whole by 64 QUIC clients on loopback.
void BM_Broadcast2000BuildingsTo64Loopback(benchmark::State& state) {
  auto server = start_bench_server();
  ClientRuntime rt;
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (int i = 0; i < 64; ++i) {
    auto c = std::make_unique<LoopbackClient>(rt, server);
    if (!c->hello({.spectator = true}).ok()) state.SkipWithError("no welcome");
    testing::joined_sender(server, c->keys.public_key());
    c->tags_until(protocol::ServerMsg(protocol::ServerMsg::WorldPrepProgress{}).value.index());
    clients.push_back(std::move(c));
  }
  // Player lists and notices of later joins are still queued: the reads below skip them.
  const auto msgs = protocol::batch_messages<protocol::ServerMsg::Buildings>(buildings(2000), protocol::kBuildingBatch);
  const auto buildings_tag = protocol::ServerMsg(protocol::ServerMsg::Buildings{}).value.index();
  for (auto _ : state) {
    {
      WorldGuard w(*server.world());
      for (const auto& m : msgs) broadcast_to_clients(*w, m);
    }
    std::vector<std::future<bool>> reads;
    for (auto& c : clients) {
      reads.push_back(asio::co_spawn(
          c->connection().executor(),
          [](quic::Connection* conn, std::size_t tag) -> asio::awaitable<bool> {
            for (;;) {
              auto body = co_await read_frame(*conn);
              if (!body) co_return false;
              auto m = protocol::decode_server_message(*body);
              if (m && m->value.index() == tag) co_return true;
            }
          }(&c->connection(), buildings_tag),
          asio::use_future));
    }
    for (auto& r : reads) {
      if (!r.get()) state.SkipWithError("read failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_Broadcast2000BuildingsTo64Loopback)->UseRealTime()->Unit(benchmark::kMillisecond);

// Messages queued for one joined client and read back over loopback QUIC.
void BM_LoopbackMessages(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  constexpr int kBatch = 2000;
  auto server = start_bench_server();
  ClientRuntime rt;
  LoopbackClient c(rt, server);
  if (!c.hello().ok()) state.SkipWithError("no welcome");
  c.tags_until(protocol::ServerMsg(protocol::ServerMsg::WorldPrepProgress{}).value.index());
  ClientSender sender = testing::joined_sender(server, c.keys.public_key());
  const protocol::ServerMsg msg = protocol::ServerMsg::Notice{std::string(size, 'x')};
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) send_to_client(sender, msg);
    const bool ok = c.run([](quic::Connection* conn) -> asio::awaitable<bool> {
      for (int i = 0; i < kBatch; ++i) {
        if (!(co_await read_frame(*conn))) co_return false;
      }
      co_return true;
    }(&c.connection()));
    if (!ok) state.SkipWithError("read failed");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<std::int64_t>(size + 6));
}
BENCHMARK(BM_LoopbackMessages)->Arg(64)->Arg(16384)->UseRealTime()->Unit(benchmark::kMillisecond);

// Baseline: the same bytes as large raw writes on a bare QUIC stream.
void BM_LoopbackRawStream(benchmark::State& state) {
  const std::size_t total = 2000 * static_cast<std::size_t>(state.range(0));
  ClientRuntime server_rt;
  auto cert = *quic::generate_certificate({"localhost"});
  quic::ServerOptions opts;
  opts.credentials = *quic::make_server_credentials(cert);
  auto ep = *quic::Endpoint::bind(server_rt.io.get_executor(), testing::loopback0(), opts);
  auto server_conn = std::make_shared<quic::ConnectionPtr>();
  std::promise<void> ready;
  asio::co_spawn(
      ep->executor(),
      [ep, server_conn, &ready]() -> asio::awaitable<void> {
        auto c = co_await ep->accept();
        (void)co_await c->handshake();
        (void)c->open_stream();
        std::vector<std::uint8_t> hello{1};
        (void)co_await c->write(hello);
        *server_conn = c;
        ready.set_value();
      },
      asio::detached);
  ClientRuntime rt;
  quic::ClientOptions co;
  co.verify = quic::pin_certificate(cert.der);
  auto conn = *quic::connect(rt.io.get_executor(), ep->local_endpoint(), co);
  std::vector<std::uint8_t> buf(total);
  asio::co_spawn(
      conn->executor(),
      [conn]() -> asio::awaitable<void> {
        (void)co_await conn->handshake();
        (void)co_await conn->accept_stream();
        std::uint8_t one[1];
        (void)co_await conn->read_exact(one);
      },
      asio::use_future)
      .get();
  ready.get_future().get();
  for (auto _ : state) {
    asio::co_spawn(
        ep->executor(),
        [server_conn, total]() -> asio::awaitable<void> {
          (void)co_await (*server_conn)->write(std::vector<std::uint8_t>(total, 7));
        },
        asio::detached);
    asio::co_spawn(
        conn->executor(),
        [conn, &buf]() -> asio::awaitable<void> { (void)co_await conn->read_exact(buf); }, asio::use_future)
        .get();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total));
}
BENCHMARK(BM_LoopbackRawStream)->Arg(64)->Arg(16384)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarn::server

BENCHMARK_MAIN();
