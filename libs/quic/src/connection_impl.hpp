#pragma once
// Internal state of one QUIC connection; lives on its strand.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "notifier.hpp"
#include "quarn/quic/quic.hpp"
#include "tls_internal.hpp"

namespace quarn::quic {

inline constexpr std::size_t kScidLen = 16;

ngtcp2_tstamp quic_now();
std::string cid_key(const std::uint8_t* data, std::size_t len);

struct ConnectionImpl;

// What a server connection needs of its endpoint.
struct EndpointLink {
  virtual ~EndpointLink() = default;
  virtual void register_cid(const std::string& key, const std::shared_ptr<ConnectionImpl>& conn) = 0;
  virtual void unregister_cid(const std::string& key) = 0;
};

struct ConnectionImpl : std::enable_shared_from_this<ConnectionImpl> {
  ConnectionImpl(Executor ex, std::shared_ptr<asio::ip::udp::socket> sock);
  ~ConnectionImpl();

  Executor strand;
  std::shared_ptr<asio::ip::udp::socket> socket;
  std::weak_ptr<EndpointLink> endpoint;  // server side only
  bool is_server = false;

  ngtcp2_conn* conn = nullptr;
  gnutls_session_t session = nullptr;
  gnutls_certificate_credentials_t client_cred = nullptr;
  std::shared_ptr<const ServerCredentials> server_cred;
  ngtcp2_crypto_conn_ref ref{};

  asio::ip::udp::endpoint local_ep;
  asio::ip::udp::endpoint remote_ep;
  asio::steady_timer timer;
  Notifier notifier;

  std::string alpn;
  PeerVerifier verify;
  bool handshake_done = false;
  bool closed = false;
  std::optional<core::Error> failure;
  std::optional<CloseInfo> close_info;
  std::vector<std::string> cids;  // keys registered with the endpoint

  std::int64_t stream_id = -1;
  bool stream_ended = false;  // fin, reset or close of our stream
  Bytes rbuf;
  std::size_t rpos = 0;
  std::uint64_t unannounced_credit = 0;

  std::deque<Bytes> chunks;  // stream bytes kept until acknowledged
  std::uint64_t base = 0;    // stream offset of chunks.front()
  std::uint64_t sent = 0;    // bytes handed to the transport
  std::uint64_t acked = 0;
  std::uint64_t end = 0;     // bytes written by the application
  std::size_t send_chunk = 0;
  std::size_t send_pos = 0;


  ngtcp2_path path();
  // Feeds one datagram; the answer is written by write_packets (callers batch it).
  bool read_packet(const std::uint8_t* data, std::size_t len);
  void on_packet(const std::uint8_t* data, std::size_t len);
  void write_packets();
  void arm_timer();
  void on_expiry();
  void handle_error(int rv);
  void close_now(std::uint64_t code, std::string_view reason);
  void finish(core::Error why);
  core::Error ended_error() const;
  void send_datagram(const std::uint8_t* data, std::size_t len);
  void consume(std::size_t n);

  static const ngtcp2_callbacks& server_callbacks();
  static const ngtcp2_callbacks& client_callbacks();
};

}  // namespace quarn::quic
