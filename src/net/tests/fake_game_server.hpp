#pragma once
// A scripted game server on loopback for the network thread's tests: a real
// QUIC endpoint whose every connection runs the test's script (the handshake
// helpers below speak the game's frames by hand).

#include <future>
#include <optional>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "quarn/core/serial/codec.hpp"
#include "quarn/protocol/framing.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/protocol/server_msg.hpp"
#include "quarn/quic/quic.hpp"
#include "quarn/server/framing.hpp"

namespace quarn::testing {

using Script = std::function<asio::awaitable<void>(quic::ConnectionPtr)>;

class FakeGameServer {
 public:
  explicit FakeGameServer(Script script) : script_(std::move(script)) {
    certificate_ = *quic::generate_certificate({"localhost"});
    quic::ServerOptions opts;
    opts.credentials = *quic::make_server_credentials(certificate_);
    endpoint_ = *quic::Endpoint::bind(io_.get_executor(),
                                      {asio::ip::make_address("127.0.0.1"), 0}, std::move(opts));
    asio::co_spawn(endpoint_->executor(), accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FakeGameServer() {
    endpoint_->close();
    work_.reset();
    io_.stop();
    thread_.join();
  }

  asio::ip::udp::endpoint address() const { return endpoint_->local_endpoint(); }
  const quic::Bytes& certificate() const { return certificate_.der; }

  // Script helpers. They take their values by value: GCC 12 destroys a
  // temporary bound to a reference across a co_await twice.
  static asio::awaitable<bool> send_frame(quic::ConnectionPtr c, std::vector<std::uint8_t> body) {
    quic::Bytes framed = protocol::frame(body);
    co_return static_cast<bool>(co_await c->write(std::move(framed)));
  }
  template <typename T>
  static asio::awaitable<bool> send_record(quic::ConnectionPtr c, T record) {
    std::vector<std::uint8_t> body = *core::serial::encode(record);
    co_return co_await send_frame(c, std::move(body));
  }
  // One alternative of ServerMsg (taken as itself: GCC 12 also mishandles a
  // coroutine parameter made by a converting constructor).
  template <typename Alternative>
  static asio::awaitable<bool> send_message(quic::ConnectionPtr c, Alternative alt) {
    const protocol::ServerMsg m(std::move(alt));
    std::vector<std::uint8_t> body = *protocol::encode_server_message(m);
    co_return co_await send_frame(c, std::move(body));
  }
  // The QUIC handshake, the stream and a Challenge; the client's Hello when
  // its signature covers exactly the challenge's nonce.
  static asio::awaitable<std::optional<protocol::Hello>> greet(quic::ConnectionPtr c) {
    if (!co_await c->handshake()) co_return std::nullopt;
    if (!c->open_stream()) co_return std::nullopt;
    const protocol::Nonce nonce = protocol::fresh_nonce();
    if (!co_await send_record(c, protocol::Challenge{protocol::PROTOCOL_VERSION, nonce})) co_return std::nullopt;
    auto body = co_await server::read_frame(*c);
    if (!body) co_return std::nullopt;
    auto hello = core::serial::decode<protocol::Hello>(*body);
    if (!hello || !protocol::verify_signature(hello->public_key, nonce, hello->signature)) co_return std::nullopt;
    co_return *hello;
  }
  static protocol::Welcome welcome(std::uint64_t seed = 517194) {
    protocol::Welcome w;
    w.player[0] = 1;
    w.world_seed = seed;
    w.role = protocol::Role::Admin;
    return w;
  }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto conn = co_await endpoint_->accept();
      if (!conn) co_return;
      asio::co_spawn(conn->executor(), script_(conn), asio::detached);
    }
  }

  Script script_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  quic::Certificate certificate_;
  std::shared_ptr<quic::Endpoint> endpoint_;
  std::thread thread_;
};

}  // namespace quarn::testing
