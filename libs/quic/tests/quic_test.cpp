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

namespace quarn::quic {
namespace {

using namespace std::chrono_literals;

// A server endpoint on loopback and an io_context run by two threads.
struct Loopback {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::vector<std::thread> threads;
  Certificate cert;
  std::shared_ptr<Endpoint> endpoint;

  explicit Loopback(std::string alpn = std::string(kAlpn)) {
    auto c = generate_certificate({"localhost"});
    EXPECT_TRUE(c.ok());
    cert = *c;
    auto creds = make_server_credentials(cert);
    EXPECT_TRUE(creds.ok());
    ServerOptions opts;
    opts.credentials = *creds;
    opts.alpn = std::move(alpn);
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
};

// Server side of one connection: open the stream, echo everything back.
asio::awaitable<bool> echo(ConnectionPtr conn) {
  if (!(co_await conn->handshake())) co_return false;
  if (!conn->open_stream()) co_return false;
  std::vector<std::uint8_t> buf(65536);
  for (;;) {
    auto n = co_await conn->read_some(buf);
    if (!n) co_return true;
    auto st = co_await conn->write(Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n)));
    if (!st) co_return false;
  }
}

asio::awaitable<bool> greet(ConnectionPtr conn, std::size_t size) {
  if (!(co_await conn->handshake()) || !conn->open_stream()) co_return false;
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  (void)co_await conn->write(std::move(data));
  std::vector<std::uint8_t> back(4);
  if (!(co_await conn->read_exact(back))) co_return false;
  (void)co_await conn->write(back);
  co_return (co_await conn->flush(5s)).ok();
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
  Loopback lb;
  auto served = lb.serve_one<bool>([](ConnectionPtr conn) -> asio::awaitable<bool> {
    if (!(co_await conn->handshake()) || !conn->open_stream()) co_return false;
    Bytes one{9};
    (void)co_await conn->write(std::move(one));
    conn->close(2, "bye now");
    co_return true;
  });
  auto c = *connect(lb.io.get_executor(), lb.endpoint->local_endpoint(), lb.client_options());
  auto info = lb.run(c->executor(), [](ConnectionPtr conn) -> asio::awaitable<std::optional<CloseInfo>> {
    if (!(co_await conn->handshake()) || !(co_await conn->accept_stream())) co_return std::nullopt;
    std::vector<std::uint8_t> buf(16);
    for (;;) {
      auto n = co_await conn->read_some(buf);
      if (!n) break;
    }
    co_return conn->close_info();
  }(c));
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->application);
  EXPECT_EQ(info->code, 2u);
  EXPECT_EQ(info->reason, "bye now");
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
