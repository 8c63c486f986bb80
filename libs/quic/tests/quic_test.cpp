#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "quarn/quic/quic.hpp"
#include "udp_relay.hpp"

namespace quarn::quic {
namespace {

// How long a test waits for what should come at once: only a hang ends there.
constexpr std::chrono::seconds kHangGuard{60};

using namespace std::chrono_literals;

// An io_context whose pending handlers can go before its services do: with
// connections on other contexts than their endpoint's, every context's
// handlers go first (a connection owns timers of its own context and shares
// the endpoint's socket, and each side's tasks hold the other's objects).
struct Context : asio::io_context {
  using asio::io_context::io_context;
  void drop_pending() { shutdown(); }
};

// A context run by one thread of its own, for connections.
struct Worker : Context {
  Worker() : Context(1) {}
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{get_executor()};
  std::thread thread{[this] { run(); }};
};

// A server endpoint on loopback and an io_context run by two threads; with
// `connection_workers`, connections run on workers of their own.
struct Loopback {
  Context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<Worker>> workers;
  Certificate cert;
  std::shared_ptr<Endpoint> endpoint;

  explicit Loopback(std::string alpn = std::string(kAlpn), HandshakeLimits limits = {}, int connection_workers = 0) {
    for (int i = 0; i < connection_workers; ++i) workers.push_back(std::make_unique<Worker>());
    auto c = generate_certificate({"localhost"});
    EXPECT_TRUE(c.ok());
    cert = *c;
    auto creds = make_server_credentials(cert);
    EXPECT_TRUE(creds.ok());
    ServerOptions opts;
    opts.credentials = *creds;
    opts.alpn = std::move(alpn);
    opts.limits = limits;
    for (auto& w : workers) opts.connection_executors.push_back(w->get_executor());
    auto ep = Endpoint::bind(io.get_executor(), {asio::ip::make_address("127.0.0.1"), 0}, opts);
    EXPECT_TRUE(ep.ok());
    endpoint = *ep;
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Loopback() {
    endpoint.reset();
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
    for (auto& w : workers) {
      w->stop();
      w->thread.join();
    }
    io.drop_pending();
    for (auto& w : workers) w->drop_pending();
  }

  ClientOptions client_options() {
    ClientOptions o;
    o.verify = pin_certificate(cert.der);
    return o;
  }

  // Runs a coroutine on `ex` and waits for its result.
  template <typename T>
  T run(const Executor& ex, asio::awaitable<T> task) {
    return asio::co_spawn(ex, std::move(task), asio::use_future).get();
  }

  // Accepts one connection and runs `body` on that connection's own strand.
  template <typename T>
  std::future<T> serve_one(std::function<asio::awaitable<T>(ConnectionPtr)> body) {
    return asio::co_spawn(
        endpoint->executor(),
        [](std::shared_ptr<Endpoint> ep, std::function<asio::awaitable<T>(ConnectionPtr)> f) -> asio::awaitable<T> {
          auto conn = co_await ep->accept();
          if (!conn) co_return T{};
          co_return co_await asio::co_spawn(conn->executor(), f(conn), asio::use_awaitable);
        }(endpoint, std::move(body)),
        asio::use_future);
  }

  // Accepts `n` connections in arrival order, each echoing on its own strand.
  std::future<std::vector<ConnectionPtr>> accept_echoing(int n);

  // Connects a client (through `via` when given) to an echoing server and
  // takes the server's first byte.
  ConnectionPtr connect_client(std::optional<asio::ip::udp::endpoint> via = {}) {
    auto c = connect(io.get_executor(), via.value_or(endpoint->local_endpoint()), client_options());
    EXPECT_TRUE(c.ok());
    const bool ok = run((*c)->executor(), [](ConnectionPtr conn) -> asio::awaitable<bool> {
      std::vector<std::uint8_t> hello(1);
      co_return (co_await conn->handshake()).ok() && (co_await conn->accept_stream()).ok() &&
          (co_await conn->read_exact(hello)).ok();
    }(*c));
    EXPECT_TRUE(ok);
    return *c;
  }
};

// Server side of one connection: open the stream, send one byte (which shows
// the client the stream), then echo everything back.
asio::awaitable<bool> echo(ConnectionPtr conn) {
  if (!(co_await conn->handshake())) co_return false;
  if (!conn->open_stream()) co_return false;
  Bytes hello(1, 0);
  if (!(co_await conn->write(std::move(hello)))) co_return false;
  std::vector<std::uint8_t> buf(65536);
  for (;;) {
    auto n = co_await conn->read_some(buf);
    if (!n) co_return true;
    auto st = co_await conn->write(Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n)));
    if (!st) co_return false;
  }
}

std::future<std::vector<ConnectionPtr>> Loopback::accept_echoing(int n) {
  return asio::co_spawn(
      endpoint->executor(),
      [](std::shared_ptr<Endpoint> ep, int count) -> asio::awaitable<std::vector<ConnectionPtr>> {
        std::vector<ConnectionPtr> out;
        while (static_cast<int>(out.size()) < count) {
          auto conn = co_await ep->accept();
          if (!conn) break;
          asio::co_spawn(conn->executor(), echo(conn), asio::detached);
          out.push_back(conn);
        }
        co_return out;
      }(endpoint, n),
      asio::use_future);
}

// Client side: reads `n` bytes; an empty result when they do not come within
// the guard (a hang guard, far above any loopback delay, even on a machine
// loaded many times over).
Bytes read_guarded(const ConnectionPtr& conn, std::size_t n) {
  auto got = asio::co_spawn(
      conn->executor(),
      [](ConnectionPtr c, std::size_t len) -> asio::awaitable<Bytes> {
        Bytes out(len);
        if (!(co_await c->read_exact(out))) co_return Bytes{};
        co_return out;
      }(conn, n),
      asio::use_future);
  if (got.wait_for(kHangGuard) != std::future_status::ready) return {};
  return got.get();
}

void write_on_strand(const ConnectionPtr& conn, Bytes data) {
  asio::co_spawn(
      conn->executor(),
      [](ConnectionPtr c, Bytes b) -> asio::awaitable<bool> { co_return (co_await c->write(std::move(b))).ok(); }(
          conn, std::move(data)),
      asio::use_future)
      .get();
}

// Writes `data` and expects it echoed back.
bool round_trip(const ConnectionPtr& conn, const Bytes& data) {
  write_on_strand(conn, data);
  return read_guarded(conn, data.size()) == data;
}

asio::awaitable<bool> greet(ConnectionPtr conn, std::size_t size) {
  if (!(co_await conn->handshake()) || !conn->open_stream()) co_return false;
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  (void)co_await conn->write(std::move(data));
  std::vector<std::uint8_t> back(4);
  if (!(co_await conn->read_exact(back))) co_return false;
  (void)co_await conn->write(back);
  co_return (co_await conn->flush(kHangGuard)).ok();
}

TEST(QuicLoopback, TransfersFourMegabytesIntactBothWays) {
  Loopback lb;
  constexpr std::size_t kSize = 4u << 20;
  auto served = lb.serve_one<bool>([](ConnectionPtr conn) { return greet(conn, kSize); });
  auto c = *connect(lb.io.get_executor(), lb.endpoint->local_endpoint(), lb.client_options());
  auto result = lb.run(c->executor(), [](ConnectionPtr conn) -> asio::awaitable<std::string> {
    if (auto st = co_await conn->handshake(); !st) co_return st.error().what();
    if (auto st = co_await conn->accept_stream(); !st) co_return st.error().what();
    std::vector<std::uint8_t> got(kSize);
    if (auto st = co_await conn->read_exact(got); !st) co_return st.error().what();
    for (std::size_t i = 0; i < kSize; ++i) {
      if (got[i] != static_cast<std::uint8_t>(i * 7)) co_return "corrupt at " + std::to_string(i);
    }
    Bytes ping{1, 2, 3, 4};
    if (auto st = co_await conn->write(std::move(ping)); !st) co_return st.error().what();
    std::vector<std::uint8_t> echo(4);
    if (auto st = co_await conn->read_exact(echo); !st) co_return st.error().what();
    co_return std::string(echo == std::vector<std::uint8_t>{1, 2, 3, 4} ? "ok" : "bad echo");
  }(c));
  EXPECT_EQ(result, "ok");
  EXPECT_TRUE(served.get());
}

TEST(QuicLoopback, ClientOfferingAnotherProtocolIsRefusedInTheHandshake) {
  Loopback lb;
  auto server_result = lb.serve_one<std::string>([](ConnectionPtr conn) -> asio::awaitable<std::string> {
    auto st = co_await conn->handshake();
    co_return st ? std::string("accepted") : st.error().what();
  });
  auto opts = lb.client_options();
  opts.alpn = "other/1";
  auto c = *connect(lb.io.get_executor(), lb.endpoint->local_endpoint(), opts);
  auto st = lb.run(c->executor(), [](ConnectionPtr conn) -> asio::awaitable<bool> {
    co_return (co_await conn->handshake()).ok();
  }(c));
  EXPECT_FALSE(st);
  EXPECT_NE(server_result.get(), "accepted");
}

TEST(QuicLoopback, ClientRefusesACertificateOtherThanThePinnedOne) {
  Loopback lb;
  auto served = lb.serve_one<bool>(echo);
  auto other = generate_certificate({"localhost"});
  ASSERT_TRUE(other.ok());
  ASSERT_NE(other->der, lb.cert.der);
  auto opts = lb.client_options();
  opts.verify = pin_certificate(other->der);
  auto c = *connect(lb.io.get_executor(), lb.endpoint->local_endpoint(), opts);
  auto err = lb.run(c->executor(), [](ConnectionPtr conn) -> asio::awaitable<std::string> {
    auto st = co_await conn->handshake();
    co_return st ? std::string() : st.error().what();
  }(c));
  EXPECT_NE(err.find("certificato del server non riconosciuto"), std::string::npos) << err;
}

TEST(QuicLoopback, ApplicationCloseReachesThePeerWithCodeAndReason) {
  struct Case {
    std::string reason;
    std::string received;
  };
  const std::string long_ascii(2000, 'x');
  // "é" is two bytes: placed across the limit it must not be cut in half.
  const std::string accent_at_limit = std::string(kMaxCloseReason - 1, 'y') + "\xc3\xa9";
  const std::vector<Case> cases = {
      {"bye now", "bye now"},
      {"sessione ripresa da un altro dispositivo", "sessione ripresa da un altro dispositivo"},
      {long_ascii, std::string(kMaxCloseReason, 'x')},
      {accent_at_limit, std::string(kMaxCloseReason - 1, 'y')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason.substr(0, 40));
    Loopback lb;
    auto served = lb.serve_one<bool>([reason = c.reason](ConnectionPtr conn) -> asio::awaitable<bool> {
      if (!(co_await conn->handshake()) || !conn->open_stream()) co_return false;
      Bytes one{9};
      (void)co_await conn->write(std::move(one));
      conn->close(2, reason);
      co_return true;
    });
    auto client = connect(lb.io.get_executor(), lb.endpoint->local_endpoint(), lb.client_options());
    ASSERT_TRUE(client.ok());
    auto info = asio::co_spawn(
        (*client)->executor(),
        [](ConnectionPtr conn) -> asio::awaitable<std::optional<CloseInfo>> {
          if (!(co_await conn->handshake()) || !(co_await conn->accept_stream())) co_return std::nullopt;
          std::vector<std::uint8_t> buf(16);
          for (;;) {
            auto n = co_await conn->read_some(buf);
            if (!n) break;
          }
          co_return conn->close_info();
        }(*client),
        asio::use_future);
    ASSERT_EQ(info.wait_for(kHangGuard), std::future_status::ready) << "the close never arrived";
    const auto got = info.get();
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->application);
    EXPECT_EQ(got->code, 2u);
    EXPECT_EQ(got->reason, c.received);
  }
}

// Data written on an early stream leaves with the server's handshake flight:
// the client reads it although nothing it sent after its first Initial ever
// reached the server, whose handshake therefore never completes.
TEST(QuicLoopback, EarlyStreamDataLeavesWithTheServersHandshakeFlight) {
  Loopback lb;
  auto served = lb.serve_one<bool>([](ConnectionPtr conn) -> asio::awaitable<bool> {
    if (!(co_await conn->open_stream_early())) co_return false;
    Bytes hi{'h', 'i'};
    if (!(co_await conn->write(std::move(hi)))) co_return false;
    co_return co_await conn->wait_closed(10s);  // keeps the connection while the test looks
  });
  testing::UdpRelay relay(lb.endpoint->local_endpoint());
  relay.forward_client_only(1);
  auto client = connect(lb.io.get_executor(), relay.client_facing(), lb.client_options());
  ASSERT_TRUE(client.ok());
  auto got = asio::co_spawn(
      (*client)->executor(),
      [](ConnectionPtr conn) -> asio::awaitable<Bytes> {
        if (!(co_await conn->handshake()) || !(co_await conn->accept_stream())) co_return Bytes{};
        Bytes out(2);
        if (!(co_await conn->read_exact(out))) co_return Bytes{};
        co_return out;
      }(*client),
      asio::use_future);
  ASSERT_EQ(got.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(got.get(), (Bytes{'h', 'i'}));
  EXPECT_EQ(lb.endpoint->stats().handshakes_in_progress, 1u);
}

TEST(QuicLoopback, WriteToAPeerThatStopsReadingTimesOut) {
  Loopback lb;
  auto server_result = lb.serve_one<std::string>([](ConnectionPtr conn) -> asio::awaitable<std::string> {
    if (!(co_await conn->handshake()) || !conn->open_stream()) co_return "setup";
    for (int i = 0; i < 64; ++i) {
      Bytes chunk(256 * 1024, 1);
      auto st = co_await conn->write(std::move(chunk), 300ms);
      if (!st) co_return st.error().what();
    }
    co_return std::string("all written");
  });
  auto c = *connect(lb.io.get_executor(), lb.endpoint->local_endpoint(), lb.client_options());
  lb.run(c->executor(), [](ConnectionPtr conn) -> asio::awaitable<bool> {
    co_return (co_await conn->handshake()).ok() && (co_await conn->accept_stream()).ok();
  }(c));
  EXPECT_EQ(server_result.get(), "scrittura scaduta");
}

// A packet that carries a live connection's id but comes from another address:
// an undecryptable forgery, or a genuine packet replayed after the original.
// Neither may move the connection. The relay first drops the server's data, so
// it can only reach the client later by retransmission, on the path in use;
// and it drops the client's packets until then, so none of them can put a
// wrongly moved connection back.
TEST(QuicPath, PacketsFromAnotherAddressDoNotMoveTheConnection) {
  struct Case {
    const char* name;
    bool corrupt;
  };
  for (const Case c : {Case{"forged", true}, Case{"replayed", false}}) {
    SCOPED_TRACE(c.name);
    Loopback lb;
    auto accepted = lb.accept_echoing(1);
    testing::UdpRelay relay(lb.endpoint->local_endpoint());
    auto client = lb.connect_client(relay.client_facing());
    const auto server_conn = accepted.get().at(0);
    ASSERT_TRUE(round_trip(client, Bytes{1, 2, 3, 4}));
    ASSERT_EQ(server_conn->remote_endpoint(), relay.server_facing());

    relay.hold_client(true);
    relay.hold_server(true);
    write_on_strand(server_conn, Bytes{5, 6, 7, 8});
    auto packet = relay.last_client_packet();
    ASSERT_FALSE(packet.empty());
    if (c.corrupt) packet.back() ^= 0xff;  // breaks the AEAD tag
    sockaddr_in forger{};
    const int fd = testing::bound_udp_socket(forger);
    const auto server_addr = lb.endpoint->local_endpoint();
    ASSERT_EQ(::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(server_addr.data()),
                       static_cast<socklen_t>(server_addr.size())),
              static_cast<ssize_t>(packet.size()));
    relay.hold_server(false);

    EXPECT_EQ(read_guarded(client, 4), (Bytes{5, 6, 7, 8}));
    relay.hold_client(false);
    EXPECT_EQ(server_conn->remote_endpoint(), relay.server_facing());
    EXPECT_NE(server_conn->remote_endpoint(), testing::to_endpoint(forger));
    EXPECT_TRUE(round_trip(client, Bytes{9, 10}));
    ::close(fd);
  }
}

// The client's address changes under it (a NAT rebinding): the transport
// validates the new path and the session carries on there.
TEST(QuicPath, ConnectionFollowsAValidatedMigration) {
  Loopback lb;
  auto accepted = lb.accept_echoing(1);
  testing::UdpRelay relay(lb.endpoint->local_endpoint());
  auto client = lb.connect_client(relay.client_facing());
  const auto server_conn = accepted.get().at(0);
  ASSERT_TRUE(round_trip(client, Bytes{1, 2, 3}));
  const auto before = relay.server_facing();
  relay.rebind();
  ASSERT_NE(relay.server_facing(), before);
  EXPECT_TRUE(round_trip(client, Bytes{4, 5, 6}));
  EXPECT_TRUE(round_trip(client, Bytes{7}));
  EXPECT_EQ(server_conn->remote_endpoint(), relay.server_facing());
}

// Connections run on strands of their own: one whose strand is stuck does not
// hold up another.
TEST(QuicEndpoint, ABlockedConnectionDoesNotHoldUpAnother) {
  Loopback lb;
  auto accepted = lb.accept_echoing(2);
  auto first = lb.connect_client();
  auto second = lb.connect_client();
  const auto server_side = accepted.get();
  ASSERT_EQ(server_side.size(), 2u);
  ASSERT_NE(&server_side[0]->executor(), &server_side[1]->executor());
  std::promise<void> release;
  auto released = release.get_future().share();
  asio::post(server_side[0]->executor(), [released] { released.wait(); });
  EXPECT_TRUE(round_trip(second, Bytes{42}));
  release.set_value();
  EXPECT_TRUE(round_trip(first, Bytes{43}));
}

std::thread::id thread_of(const ConnectionPtr& conn) {
  return asio::co_spawn(
             conn->executor(), []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); },
             asio::use_future)
      .get();
}

TEST(QuicEndpoint, PlacesConnectionsOnTheGivenExecutorsInTurnEachStayingOnOneThread) {
  Loopback lb(std::string(kAlpn), {}, 2);
  auto accepted = lb.accept_echoing(3);
  std::vector<ConnectionPtr> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(lb.connect_client());
  const auto server_side = accepted.get();
  ASSERT_EQ(server_side.size(), 3u);
  std::vector<std::thread::id> placed;
  for (const auto& c : server_side) placed.push_back(thread_of(c));
  EXPECT_EQ(placed[0], lb.workers[0]->thread.get_id());
  EXPECT_EQ(placed[1], lb.workers[1]->thread.get_id());
  EXPECT_EQ(placed[2], lb.workers[0]->thread.get_id());
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(round_trip(clients[i], Bytes(3000, static_cast<std::uint8_t>(i))));
    EXPECT_EQ(thread_of(server_side[i]), placed[i]) << "connection " << i << " changed threads";
  }
}

// Clients that send their first Initial and never answer: each holds a
// server handshake open until it times out. A real client's first flight is
// caught on a sink socket that never answers, then sent on to the server from
// a socket on the address the test chooses, which never reads.
class HalfOpenClients {
 public:
  HalfOpenClients() { sink_ = testing::bound_udp_socket(sink_addr_); }
  ~HalfOpenClients() {
    for (int fd : senders_) ::close(fd);
    ::close(sink_);
  }

  void add(const asio::ip::udp::endpoint& server, ClientOptions opts, const asio::ip::address_v4& from) {
    auto& io = *ios_.emplace_back(std::make_unique<asio::io_context>());
    auto conn = connect(io.get_executor(), testing::to_endpoint(sink_addr_), std::move(opts));
    ASSERT_TRUE(conn.ok());
    conns_.push_back(*conn);
    io.poll();
    pollfd p{sink_, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    std::vector<std::uint8_t> initial(65536);
    const auto n = ::recv(sink_, initial.data(), initial.size(), 0);
    ASSERT_GT(n, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(from.to_uint());
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    senders_.push_back(fd);
    ASSERT_EQ(::sendto(fd, initial.data(), static_cast<std::size_t>(n), 0,
                       reinterpret_cast<const sockaddr*>(server.data()), static_cast<socklen_t>(server.size())),
              n);
  }

 private:
  int sink_ = -1;
  sockaddr_in sink_addr_{};
  std::vector<int> senders_;
  std::vector<std::unique_ptr<asio::io_context>> ios_;  // each polled once, to send its client's first flight
  std::vector<ConnectionPtr> conns_;
};

EndpointStats stats_when(const Endpoint& ep, const std::function<bool(const EndpointStats&)>& done) {
  const auto until = std::chrono::steady_clock::now() + kHangGuard;
  while (std::chrono::steady_clock::now() < until) {
    const auto s = ep.stats();
    if (done(s)) return s;
    std::this_thread::sleep_for(5ms);
  }
  return ep.stats();
}

TEST(QuicEndpoint, CapsHandshakesInProgressAndAsksForRetryAboveTheThreshold) {
  struct Case {
    const char* name;
    HandshakeLimits limits;
    bool spread;  // half-open clients each from their own address, else all from 127.0.0.2
    std::size_t in_progress;
    bool retries;
    bool bystander_connects;  // a client from 127.0.0.1 afterwards
  };
  const std::vector<Case> cases = {
      {"per address", {.max_handshakes = 100, .max_handshakes_per_address = 3, .retry_above = 100}, false, 3, false,
       true},
      {"per endpoint", {.max_handshakes = 4, .max_handshakes_per_address = 100, .retry_above = 100}, true, 4, false,
       false},
      {"retry", {.max_handshakes = 100, .max_handshakes_per_address = 100, .retry_above = 2}, true, 2, true, true},
  };
  constexpr int kHalfOpen = 6;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loopback lb(std::string(kAlpn), c.limits);
    HalfOpenClients half_open;
    for (int i = 0; i < kHalfOpen; ++i) {
      half_open.add(lb.endpoint->local_endpoint(), lb.client_options(),
                    asio::ip::make_address_v4(0x7f000002u + (c.spread ? static_cast<unsigned>(i) : 0u)));
    }
    const std::size_t turned_away = kHalfOpen - c.in_progress;
    const auto s = stats_when(*lb.endpoint, [&](const EndpointStats& st) {
      return st.handshakes_in_progress == c.in_progress &&
             (c.retries ? st.retries_sent : st.initials_refused) >= turned_away;
    });
    EXPECT_EQ(s.handshakes_in_progress, c.in_progress);
    if (c.retries) {
      EXPECT_GE(s.retries_sent, turned_away);
    } else {
      EXPECT_GE(s.initials_refused, turned_away);
      EXPECT_EQ(s.retries_sent, 0u);
    }

    auto served = lb.serve_one<bool>(echo);
    auto opts = lb.client_options();
    opts.idle_timeout = 1s;
    auto bystander = connect(lb.io.get_executor(), lb.endpoint->local_endpoint(), opts);
    ASSERT_TRUE(bystander.ok());
    const auto st = lb.run((*bystander)->executor(), [](ConnectionPtr conn) -> asio::awaitable<core::Status> {
      co_return co_await conn->handshake();
    }(*bystander));
    EXPECT_EQ(st.ok(), c.bystander_connects) << (st ? std::string() : st.error().what());
    if (c.retries) {
      EXPECT_GT(lb.endpoint->stats().retries_sent, s.retries_sent);
    }
  }
}

TEST(QuicEndpoint, RefusesHandshakeLimitsThatAdmitNoClient) {
  auto cert = generate_certificate({"localhost"});
  ASSERT_TRUE(cert.ok());
  asio::io_context io;
  for (const auto& [limits, text] : std::vector<std::pair<HandshakeLimits, std::string>>{
           {{.max_handshakes = 0}, "max_handshakes: 0 fuori dall'intervallo 1.."},
           {{.max_handshakes_per_address = 0}, "max_handshakes_per_address: 0 fuori dall'intervallo 1.."}}) {
    ServerOptions opts;
    opts.credentials = *make_server_credentials(*cert);
    opts.limits = limits;
    auto ep = Endpoint::bind(io.get_executor(), {asio::ip::make_address("127.0.0.1"), 0}, opts);
    ASSERT_FALSE(ep.ok());
    EXPECT_EQ(ep.error().what(), text);
  }
}

TEST(QuicCertificate, TwoCertificatesDifferAndNameLocalhost) {
  auto a = generate_certificate({"localhost"});
  auto b = generate_certificate({"localhost"});
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->der, b->der);
  EXPECT_NE(a->key_pkcs8_der, b->key_pkcs8_der);
  const std::string der(a->der.begin(), a->der.end());
  EXPECT_NE(der.find("localhost"), std::string::npos);
  // OID 1.2.840.10045.4.3.2 (ecdsa-with-SHA256) and 1.2.840.10045.3.1.7 (P-256).
  EXPECT_NE(der.find(std::string("\x2a\x86\x48\xce\x3d\x04\x03\x02", 8)), std::string::npos);
  EXPECT_NE(der.find(std::string("\x2a\x86\x48\xce\x3d\x03\x01\x07", 8)), std::string::npos);
}

TEST(QuicEndpoint, ParsesAddressesAndRefusesBadOnes) {
  EXPECT_EQ(parse_endpoint("127.0.0.1:0")->port(), 0);
  EXPECT_EQ(parse_endpoint("[::1]:4433")->address().to_string(), "::1");
  EXPECT_FALSE(parse_endpoint("localhost:1").ok());
  EXPECT_FALSE(parse_endpoint("127.0.0.1").ok());
  EXPECT_FALSE(parse_endpoint("127.0.0.1:70000").ok());
}

}  // namespace
}  // namespace quarn::quic
