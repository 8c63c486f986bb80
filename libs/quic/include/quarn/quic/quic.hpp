#pragma once
// A small QUIC layer (TLS 1.3 through GnuTLS) with one bidirectional stream per
// connection, driven by Asio: UDP I/O, timers and waiting all run on strands.
//
// Threading contract: every connection, server or client, has a strand of its
// own, and a server `Endpoint` has one more for its socket's receive loop, which
// hands each datagram to its connection's strand. Connections therefore run in
// parallel on the executor's threads and never queue behind one another. Every
// member of `Connection` and `Endpoint` must be called from a coroutine running
// on that object's strand (co_spawn on `executor()`), except `executor()`,
// `close()`, `is_closed()`, `remote_endpoint()`, `Endpoint::local_endpoint()`
// and `Endpoint::stats()`, which are safe from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <asio/strand.hpp>

#include "quarn/core/result.hpp"

namespace quarn::quic {

using Bytes = std::vector<std::uint8_t>;
using Executor = asio::strand<asio::any_io_executor>;
using Duration = std::chrono::steady_clock::duration;

inline constexpr std::string_view kAlpn = "quarn/1";
inline constexpr std::string_view kServerName = "localhost";
// The longest close reason sent; longer ones are cut to fit one packet.
inline constexpr std::size_t kMaxCloseReason = 512;

// A self-signed certificate and its private key, both DER.
struct Certificate {
  Bytes der;
  Bytes key_pkcs8_der;
};

// ECDSA P-256 key and a self-signed certificate (ecdsa-with-SHA256) naming the
// given DNS names as subject alternative names. Never written anywhere.
core::Result<Certificate> generate_certificate(const std::vector<std::string>& dns_names);

// Decides whether the server's leaf certificate (DER) is the one expected.
using PeerVerifier = std::function<bool(std::span<const std::uint8_t> leaf_der)>;

// A verifier that accepts exactly this certificate.
PeerVerifier pin_certificate(Bytes der);

// TLS server credentials built from a certificate; shared by every connection of an endpoint.
struct ServerCredentials;
core::Result<std::shared_ptr<const ServerCredentials>> make_server_credentials(const Certificate& certificate);

// How many transport handshakes a server endpoint runs at once. A handshake is
// "in progress" from a client's first Initial packet until the TLS handshake
// completes or the attempt ends (at the latest after ten seconds). Beyond a cap
// further Initials are dropped, so the client tries again later; above
// `retry_above` a client must first prove its address with a Retry round trip,
// which a flood from forged source addresses cannot do.
struct HandshakeLimits {
  std::size_t max_handshakes = 512;             // 1 or more
  std::size_t max_handshakes_per_address = 16;  // 1 or more; per IP address, any port
  std::size_t retry_above = 64;                 // 0: every new client is asked for a Retry
};

struct ServerOptions {
  std::shared_ptr<const ServerCredentials> credentials;
  std::string alpn{kAlpn};
  std::chrono::milliseconds idle_timeout{30000};
  HandshakeLimits limits;
  // Where new connections run, taken in turn, each on a strand of its own;
  // empty: the endpoint's own executor. With one thread per executor a
  // connection's packets, once handed over, its coroutines and its writes stay
  // on one thread. Connections and the endpoint then hold each other's objects
  // across contexts: at the end every context's pending handlers must go
  // (execution_context::shutdown) before any context is destroyed.
  std::vector<asio::any_io_executor> connection_executors;
};

// Counters of a server endpoint, for operators and tests.
struct EndpointStats {
  std::size_t handshakes_in_progress = 0;
  std::uint64_t retries_sent = 0;
  std::uint64_t initials_refused = 0;  // dropped by a handshake cap
};

struct ClientOptions {
  std::string server_name{kServerName};
  std::string alpn{kAlpn};
  PeerVerifier verify;  // required: a connection without a verifier is refused
  std::chrono::milliseconds idle_timeout{30000};
  // The local address to send from (any free port); default: the system's choice.
  std::optional<asio::ip::address> local_address;
};

// How the peer (or the transport) ended a connection.
struct CloseInfo {
  bool application = false;  // an application close code, not a transport error
  std::uint64_t code = 0;
  std::string reason;
};

class Endpoint;
struct ConnectionImpl;

class Connection {
 public:
  explicit Connection(std::shared_ptr<ConnectionImpl> impl);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const Executor& executor() const;

  // Waits for the TLS handshake; fails with the transport's reason.
  asio::awaitable<core::Status> handshake();
  // Server: opens the connection's one bidirectional stream.
  core::Status open_stream();
  // Server: opens the stream as soon as the client's first flight is read,
  // before the handshake completes. What is written then leaves with the
  // server's handshake flight (0.5-RTT data), so the client can answer it
  // together with its own Finished: one round trip fewer. The client is not
  // known yet; await handshake() before trusting anything it sends.
  asio::awaitable<core::Status> open_stream_early();
  // Client: waits until the server opens its stream.
  asio::awaitable<core::Status> accept_stream();

  // Reads at least one byte; fails when the stream or connection ended.
  asio::awaitable<core::Result<std::size_t>> read_some(std::span<std::uint8_t> out);
  asio::awaitable<core::Status> read_exact(std::span<std::uint8_t> out);

  // Hands the bytes to the transport, waiting while flow control holds them back.
  // With a time-out the write fails once it passes (the bytes already taken stay taken).
  asio::awaitable<core::Status> write(Bytes data, std::optional<Duration> timeout = {});
  // Waits until the peer acknowledged everything written, at most `timeout`.
  asio::awaitable<core::Status> flush(Duration timeout);

  // Waits until the connection ended (without reading), at most `timeout`; false on time-out.
  asio::awaitable<bool> wait_closed(Duration timeout);

  // Closes with an application error code and reason; the peer receives both
  // (a reason longer than kMaxCloseReason bytes is cut at a character
  // boundary so that the close fits in one packet). Any thread; idempotent.
  void close(std::uint64_t code, std::string_view reason);

  bool is_closed() const;
  std::optional<CloseInfo> close_info() const;
  std::string negotiated_alpn() const;
  // The peer's address on the path in use. It moves only with an authenticated
  // packet from a new address (the transport then validates that path and
  // falls back if it fails), never with a forged or replayed one.
  asio::ip::udp::endpoint remote_endpoint() const;
  // Bytes written and not yet taken by the transport.
  std::size_t unsent_bytes() const;

 private:
  std::shared_ptr<ConnectionImpl> impl_;
};

using ConnectionPtr = std::shared_ptr<Connection>;

// A server endpoint: one UDP socket, many connections.
class Endpoint {
 public:
  static core::Result<std::shared_ptr<Endpoint>> bind(const asio::any_io_executor& ex,
                                                       const asio::ip::udp::endpoint& addr,
                                                       ServerOptions options);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  const Executor& executor() const;
  asio::ip::udp::endpoint local_endpoint() const;
  // The next incoming connection (its handshake may still be running); null once closed.
  asio::awaitable<ConnectionPtr> accept();
  // Stops accepting new connections; those already accepted go on. Any thread.
  void close();
  EndpointStats stats() const;

  struct Impl;
  explicit Endpoint(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

// Starts a client connection on a fresh strand of `ex`; await `handshake()` on its executor.
core::Result<ConnectionPtr> connect(const asio::any_io_executor& ex, const asio::ip::udp::endpoint& remote,
                                    ClientOptions options);

// Parses "host:port" (IPv4 dotted or [IPv6]); the host must be a literal address.
core::Result<asio::ip::udp::endpoint> parse_endpoint(std::string_view text);

}  // namespace quarn::quic
