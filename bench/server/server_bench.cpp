// Server connection costs, each beside a baseline measured in the same run:
//  - handshakes per second: the game handshake to Welcome vs the bare QUIC+TLS handshake;
//  - broadcast of a 2000-building batch to 64 clients: encode once (ours) vs encode per client,
//    and end to end over loopback QUIC;
//  - loopback throughput of queued messages: messages/s and MB/s, vs raw stream writes and
//    vs raw UDP (the same bytes in 1200-byte datagrams, one sendto/recv each, a window of credit);
//  - a bystander's join while 200 other clients connect and disconnect in a loop, vs a quiet server.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/detached.hpp>

#include "loopback_client.hpp"
#include "quarn/core/log.hpp"
#include "quarn/protocol/batching.hpp"
#include "quarn/protocol/framing.hpp"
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

// The client's side of the game handshake in one coroutine, as the bare
// handshake below: transport handshake, the server's stream, Challenge, Hello,
// the reply.
asio::awaitable<bool> handshake_to_welcome(quic::ConnectionPtr conn, const protocol::Identity* who) {
  if (!(co_await conn->handshake()) || !(co_await conn->accept_stream())) co_return false;
  auto challenge_body = co_await read_frame(*conn);
  if (!challenge_body) co_return false;
  auto challenge = core::serial::decode<protocol::Challenge>(*challenge_body);
  if (!challenge) co_return false;
  auto hello = protocol::encode_framed(protocol::make_hello(*who, *challenge, "Bench", std::nullopt, true, std::nullopt));
  if (!hello || !(co_await conn->write(std::move(*hello)))) co_return false;
  auto reply_body = co_await read_frame(*conn);
  if (!reply_body) co_return false;
  auto reply = core::serial::decode<protocol::HandshakeReply>(*reply_body);
  co_return reply && std::holds_alternative<protocol::Welcome>(reply->value);
}

void BM_HandshakeToWelcome(benchmark::State& state) {
  auto server = start_bench_server();
  ClientRuntime rt;
  // Players keep their key: made before the loop, one per connection.
  std::vector<protocol::Identity> players;
  for (int i = 0; i < 4096; ++i) players.push_back(protocol::Identity::generate());
  std::size_t next = 0;
  for (auto _ : state) {
    quic::ClientOptions co;
    co.verify = quic::pin_certificate(server.certificate_der());
    auto conn = *quic::connect(rt.io.get_executor(), server.local_addr(), co);
    const bool ok = asio::co_spawn(conn->executor(), handshake_to_welcome(conn, &players[next++ % players.size()]),
                                   asio::use_future)
                        .get();
    if (!ok) state.SkipWithError("no welcome");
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
              c->executor(), [](quic::ConnectionPtr conn) -> asio::awaitable<void> { (void)co_await conn->handshake(); }(c),
              asio::detached);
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

// Messages queued for one joined client and read back over loopback QUIC. The
// client reads as the game client's network thread does: whatever has
// arrived, cut into frames by the protocol's FrameDecoder.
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
  protocol::FrameDecoder decoder;
  std::vector<std::uint8_t> buf(64 * 1024);
  for (auto _ : state) {
    // The client is already reading when the server queues the batch, as
    // the raw UDP receiver is when its sender starts.
    auto read = asio::co_spawn(
        c.connection().executor(),
        [](quic::Connection* conn, protocol::FrameDecoder* frames, std::vector<std::uint8_t>* in) -> asio::awaitable<bool> {
          for (int got = 0; got < kBatch;) {
            auto n = co_await conn->read_some(*in);
            if (!n) co_return false;
            frames->push(std::span<const std::uint8_t>(in->data(), *n));
            for (;;) {
              auto body = frames->next();
              if (!body) co_return false;
              if (!*body) break;
              ++got;
            }
          }
          co_return true;
        }(&c.connection(), &decoder, &buf),
        asio::use_future);
    for (int i = 0; i < kBatch; ++i) send_to_client(sender, msg);
    if (!read.get()) state.SkipWithError("read failed");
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
      [](std::shared_ptr<quic::Endpoint> endpoint, std::shared_ptr<quic::ConnectionPtr> out,
         std::promise<void>* done) -> asio::awaitable<void> {
        auto c = co_await endpoint->accept();
        co_await asio::co_spawn(
            c->executor(),
            [](quic::ConnectionPtr conn) -> asio::awaitable<void> {
              (void)co_await conn->handshake();
              (void)conn->open_stream();
              std::vector<std::uint8_t> hello{1};
              (void)co_await conn->write(hello);
            }(c),
            asio::use_awaitable);
        *out = c;
        done->set_value();
      }(ep, server_conn, &ready),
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
        (*server_conn)->executor(),
        [](quic::ConnectionPtr c, std::size_t n) -> asio::awaitable<void> {
          (void)co_await c->write(std::vector<std::uint8_t>(n, 7));
        }(*server_conn, total),
        asio::detached);
    asio::co_spawn(
        conn->executor(),
        [conn, &buf]() -> asio::awaitable<void> { (void)co_await conn->read_exact(buf); }, asio::use_future)
        .get();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total));
}
BENCHMARK(BM_LoopbackRawStream)->Arg(64)->Arg(16384)->UseRealTime()->Unit(benchmark::kMillisecond);


// Baseline: the same bytes as raw UDP on loopback, 1200-byte datagrams, one
// sendto and one recv per datagram. A sender thread keeps at most kWindow
// datagrams unacknowledged (the receiver returns a credit every kCredit), so
// nothing is lost to a full socket buffer.
class RawUdpPipe {
 public:
  static constexpr std::size_t kDatagram = 1200;
  static constexpr int kWindow = 128;
  static constexpr int kCredit = 32;

  RawUdpPipe() {
    tx_ = open_bound(tx_addr_);
    rx_ = open_bound(rx_addr_);
    ::connect(tx_, reinterpret_cast<const sockaddr*>(&rx_addr_), sizeof rx_addr_);
    ::connect(rx_, reinterpret_cast<const sockaddr*>(&tx_addr_), sizeof tx_addr_);
    sender_ = std::thread([this] { send_loop(); });
  }
  ~RawUdpPipe() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    sender_.join();
    ::close(tx_);
    ::close(rx_);
  }

  // Sends `total` bytes from the sender thread and receives them here.
  bool transfer(std::size_t total) {
    {
      std::lock_guard lock(mu_);
      to_send_ = total;
      ++round_;
    }
    cv_.notify_all();
    std::vector<std::uint8_t> buf(65536);
    std::size_t got = 0;
    int since_credit = 0;
    while (got < total) {
      const auto n = ::recv(rx_, buf.data(), buf.size(), 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
      if (++since_credit == kCredit) {
        since_credit = 0;
        const std::uint8_t one = 1;
        ::send(rx_, &one, 1, 0);
      }
    }
    return true;
  }

 private:
  static int open_bound(sockaddr_in& a) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int size = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return fd;
  }

  void send_loop() {
    std::vector<std::uint8_t> datagram(kDatagram, 7);
    std::uint64_t seen = 0;
    for (;;) {
      std::size_t total = 0;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_ || round_ != seen; });
        if (stop_) return;
        seen = round_;
        total = to_send_;
      }
      int sent_count = 0;
      int credits = 0;
      auto take_credit = [&] {
        std::uint8_t credit[16];
        ++credits;
        return ::recv(tx_, credit, sizeof credit, 0) > 0;
      };
      for (std::size_t sent = 0; sent < total; sent += kDatagram) {
        while (sent_count - credits * kCredit >= kWindow) {
          if (!take_credit()) return;
        }
        ::send(tx_, datagram.data(), std::min(kDatagram, total - sent), 0);
        ++sent_count;
      }
      // Credits still on the way for this round are taken before the next.
      while (credits < sent_count / kCredit) {
        if (!take_credit()) return;
      }
    }
  }

  int tx_ = -1;
  int rx_ = -1;
  sockaddr_in tx_addr_{};
  sockaddr_in rx_addr_{};
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::uint64_t round_ = 0;
  std::size_t to_send_ = 0;
  std::thread sender_;
};

void BM_LoopbackRawUdp(benchmark::State& state) {
  const std::size_t total = 2000 * (static_cast<std::size_t>(state.range(0)) + 6);
  RawUdpPipe pipe;
  for (auto _ : state) {
    if (!pipe.transfer(total)) state.SkipWithError("udp transfer failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total));
}
BENCHMARK(BM_LoopbackRawUdp)->Arg(64)->Arg(16384)->UseRealTime()->Unit(benchmark::kMillisecond);

// A bystander's join (hello to Welcome and the first load status) while
// `range(0)` other clients connect, finish the transport handshake and close
// in a loop, against the same join on a quiet server (range 0). Each churning
// client sends from its own loopback address (127.0.1.N), as clients of a real
// server would, so the per-address handshake cap does not single them out.
void BM_BystanderJoinDuringChurn(benchmark::State& state) {
  const int churners = static_cast<int>(state.range(0));
  auto server = start_bench_server();
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> churned{0};
  ClientRuntime churn_rt;
  std::vector<std::future<void>> loops;
  for (int i = 0; i < churners; ++i) {
    // Coroutine parameters, not captures: the lambda object dies before the coroutine ends.
    loops.push_back(asio::co_spawn(
        churn_rt.io.get_executor(),
        [](asio::any_io_executor ex, const ServerHandle* srv, std::atomic<bool>* halt,
           std::atomic<std::uint64_t>* count, asio::ip::address from) -> asio::awaitable<void> {
          while (!halt->load()) {
            quic::ClientOptions co;
            co.verify = quic::pin_certificate(srv->certificate_der());
            co.local_address = from;
            auto conn = quic::connect(ex, srv->local_addr(), co);
            if (!conn) co_return;
            auto c = *conn;
            (void)co_await asio::co_spawn(
                c->executor(),
                [](quic::ConnectionPtr one) -> asio::awaitable<bool> { co_return (co_await one->handshake()).ok(); }(c),
                asio::use_awaitable);
            c->close(0, "");
            count->fetch_add(1);
          }
        }(churn_rt.io.get_executor(), &server, &stop, &churned,
          asio::ip::make_address_v4(0x7f000100u + static_cast<unsigned>(i % 250) + 1)),
        asio::use_future));
  }
  ClientRuntime rt;
  const auto prep_tag = protocol::ServerMsg(protocol::ServerMsg::WorldPrepProgress{}).value.index();
  for (auto _ : state) {
    LoopbackClient c(rt, server);
    auto reply = c.hello({.spectator = true});
    if (!reply || !std::holds_alternative<protocol::Welcome>(reply->value)) state.SkipWithError("no welcome");
    c.tags_until(prep_tag);
  }
  stop.store(true);
  for (auto& l : loops) l.wait();
  state.counters["churned_handshakes"] = static_cast<double>(churned.load());
}
BENCHMARK(BM_BystanderJoinDuringChurn)->Arg(0)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarn::server

// QUARN_LOG sets the server's log level as it does for the server tool: "off"
// keeps the per-connection lines out of the timings and the output.
int main(int argc, char** argv) {
  quarn::core::init_logging_from_env();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
