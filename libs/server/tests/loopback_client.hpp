#pragma once
// A real QUIC client for loopback tests: connects to a started server, answers
// the challenge with its own Ed25519 key and reads frames.

#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "quarn/core/serial/codec.hpp"
#include "quarn/quic/quic.hpp"
#include "quarn/server/framing.hpp"
#include "quarn/protocol/client_msg.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/protocol/server_msg.hpp"
#include "quarn/server/server.hpp"

namespace quarn::server::testing {

// One io_context thread shared by the test's clients.
struct ClientRuntime {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  ~ClientRuntime() {
    work.reset();
    io.stop();
    thread.join();
  }
};

struct HelloOptions {
  std::string name = "Tester";
  std::uint32_t version = protocol::PROTOCOL_VERSION;
  std::optional<std::string> password{};
  bool spectator = false;
  std::optional<std::string> token{};
  bool bad_signature = false;
};

class LoopbackClient {
 public:
  LoopbackClient(ClientRuntime& rt, const ServerHandle& server, std::string alpn = std::string(quic::kAlpn))
      : LoopbackClient(rt, server.local_addr(), server.certificate_der(), std::move(alpn)) {}
  // A server in another process: its address and the certificate it wrote.
  LoopbackClient(ClientRuntime& rt, const asio::ip::udp::endpoint& at, const quic::Bytes& certificate,
                 std::string alpn = std::string(quic::kAlpn)) {
    quic::ClientOptions opts;
    opts.verify = quic::pin_certificate(certificate);
    opts.alpn = std::move(alpn);
    auto c = quic::connect(rt.io.get_executor(), at, opts);
    if (!c) throw std::runtime_error(c.error().what());
    conn_ = *c;
  }

  template <typename T>
  T run(asio::awaitable<T> task) {
    auto wrapped = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(t); };
    return std::move(*asio::co_spawn(conn_->executor(), wrapped(std::move(task)), asio::use_future).get());
  }

  // Transport handshake and the server's stream; the error text on failure.
  std::string open() {
    return run([](quic::ConnectionPtr c) -> asio::awaitable<std::string> {
      if (auto st = co_await c->handshake(); !st) co_return st.error().what();
      if (auto st = co_await c->accept_stream(); !st) co_return st.error().what();
      co_return std::string();
    }(conn_));
  }

  core::Result<std::vector<std::uint8_t>> read_body() {
    return run([](quic::ConnectionPtr c) -> asio::awaitable<core::Result<std::vector<std::uint8_t>>> {
      co_return co_await read_frame(*c);
    }(conn_));
  }

  core::Status write_raw(std::vector<std::uint8_t> bytes) {
    return run([](quic::ConnectionPtr c, std::vector<std::uint8_t> b) -> asio::awaitable<core::Status> {
      co_return co_await c->write(std::move(b));
    }(conn_, std::move(bytes)));
  }

  // Reads the challenge, sends a Hello, returns the decoded reply.
  core::Result<protocol::HandshakeReply> hello(const HelloOptions& o = {}) {
    if (auto err = open(); !err.empty()) return core::Error(err);
    auto challenge = read_body();
    if (!challenge) return std::move(challenge).error();
    return answer(*challenge, o);
  }

  // Answers a challenge already read with a Hello; the decoded reply.
  core::Result<protocol::HandshakeReply> answer(const std::vector<std::uint8_t>& challenge, const HelloOptions& o = {}) {
    if (challenge.size() != 33 || challenge[0] != protocol::PROTOCOL_VERSION) return core::Error("challenge malformata");
    auto ch = core::serial::decode<protocol::Challenge>(challenge);
    if (o.bad_signature) ch->nonce[0] ^= 1;
    auto h = protocol::make_hello(keys, *ch, o.name, o.password, o.spectator, o.token);
    h.protocol_version = o.version;
    if (auto st = write_raw(*protocol::encode_framed(h)); !st) return std::move(st).error();
    auto reply = read_body();
    if (!reply) return std::move(reply).error();
    return core::serial::decode<protocol::HandshakeReply>(*reply);
  }

  // Waits, reading nothing, until the server ends the connection; how it closed it.
  std::optional<quic::CloseInfo> closed_without_reading(quic::Duration timeout) {
    return run([](quic::ConnectionPtr c, quic::Duration t) -> asio::awaitable<std::optional<quic::CloseInfo>> {
      if (!co_await c->wait_closed(t)) co_return std::nullopt;
      co_return c->close_info();
    }(conn_, timeout));
  }

  // Whether the connection ends within the time-out, reading nothing.
  bool ends_within(quic::Duration timeout) {
    return run([](quic::ConnectionPtr c, quic::Duration t) -> asio::awaitable<bool> {
      co_return co_await c->wait_closed(t);
    }(conn_, timeout));
  }

  // Reads until the connection ends; how the server closed it.
  std::optional<quic::CloseInfo> wait_closed() {
    return run([](quic::ConnectionPtr c) -> asio::awaitable<std::optional<quic::CloseInfo>> {
      std::vector<std::uint8_t> buf(65536);
      for (;;) {
        auto n = co_await c->read_some(buf);
        if (!n) break;
      }
      co_return c->close_info();
    }(conn_));
  }

  // The next server message (after the handshake).
  core::Result<protocol::ServerMsg> next_message() {
    auto body = read_body();
    if (!body) return std::move(body).error();
    return protocol::decode_server_message(*body);
  }

  // Tags of the next messages until `stop_tag` arrives (included) or the stream ends.
  std::vector<std::size_t> tags_until(std::size_t stop_tag, std::vector<protocol::ServerMsg>* out = nullptr) {
    std::vector<std::size_t> tags;
    for (;;) {
      auto m = next_message();
      if (!m) break;
      tags.push_back(m->value.index());
      if (out) out->push_back(*m);
      if (m->value.index() == stop_tag) break;
    }
    return tags;
  }

  core::Status send(const protocol::ClientMsg& msg) { return write_raw(*protocol::encode_client_message(msg)); }

  quic::Connection& connection() { return *conn_; }
  protocol::Identity keys = protocol::Identity::generate();

 private:
  quic::ConnectionPtr conn_;
};

// The message's variant when it is a `T`, else null.
template <typename T>
const T* as(const protocol::ServerMsg& m) {
  return std::get_if<T>(&m.value);
}

// Reads until `pred` holds for a message (at most `limit` messages); every
// message read is kept in `log`.
template <typename Pred>
bool read_until(LoopbackClient& c, std::vector<protocol::ServerMsg>& log, Pred pred, int limit = 20000) {
  for (int i = 0; i < limit; ++i) {
    auto m = c.next_message();
    if (!m) return false;
    log.push_back(std::move(*m));
    if (pred(log.back())) return true;
  }
  return false;
}

// Waits until the server has answered everything sent before: a Ping's Pong.
inline void sync(LoopbackClient& c, std::vector<protocol::ServerMsg>& log) {
  ASSERT_TRUE(c.send(protocol::ClientMsg::Ping{77}).ok());
  ASSERT_TRUE(read_until(c, log, [](const protocol::ServerMsg& m) { return as<protocol::ServerMsg::Pong>(m) != nullptr; }));
}

// The queue of a joined player; the join runs just after the Welcome, so wait
// for it (the limit only ends a join that never comes: a loaded machine may
// take seconds).
inline ClientSender joined_sender(const ServerHandle& server, const PlayerId& id) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < until) {
    {
      WorldGuard w(*server.world());
      if (auto it = w->clients.find(id); it != w->clients.end()) return it->second.sender;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  throw std::runtime_error("player never joined");
}

// For tests that do not need the navigation data: none is built, and the
// load-status push reports every stage ready at once.
inline StartOptions without_navigation(StartOptions opts = {}) {
  opts.nav = std::make_shared<nav::NavContext>();
  opts.hooks.prep_status = [](const WorldHandle&, const nav::NavContext&) {
    std::array<protocol::PrepStage, 4> s{};
    for (auto& st : s) st.ready = true;
    s[2] = {true, 6, 6};
    return s;
  };
  return opts;
}

inline asio::ip::udp::endpoint loopback0() { return {asio::ip::make_address("127.0.0.1"), 0}; }

// A server on a free loopback port, without navigation data, on two workers.
// Every client of a test comes from one address with a key of its own: new
// identities are not limited unless the test sets its own limit.
inline ServerHandle start_loopback_server(ServerConfig cfg = {}, StartOptions opts = {}) {
  opts = without_navigation(std::move(opts));
  opts.workers = 2;
  if (opts.new_identities.burst == kNewIdentityLimits.burst) opts.new_identities.burst = 1e9;
  auto s = start_server(std::move(cfg), loopback0(), std::nullopt, std::move(opts));
  if (!s) throw std::runtime_error(s.error().what());
  return std::move(s).value();
}

}  // namespace quarn::server::testing
