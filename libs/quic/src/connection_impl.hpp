#pragma once
// Internal state of one QUIC connection. Everything but the inbox and the
// few atomics lives on the connection's own strand.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "notifier.hpp"
#include "quarn/quic/quic.hpp"
#include "tls_internal.hpp"
#include "udp_socket.hpp"

namespace quarn::quic {

inline constexpr std::size_t kScidLen = 16;
// The largest packet this side writes (ngtcp2's default limit is 1452 bytes).
inline constexpr std::size_t kMaxPacket = 1500;

ngtcp2_tstamp quic_now();
std::string cid_key(const std::uint8_t* data, std::size_t len);

struct ConnectionImpl;

// What a server connection needs of its endpoint; callable from any strand.
struct EndpointLink {
  virtual ~EndpointLink() = default;
  virtual void register_cid(const std::string& key, const std::shared_ptr<ConnectionImpl>& conn) = 0;
  virtual void unregister_cid(const std::string& key) = 0;
  // The connection's transport handshake ended (completed or abandoned).
  virtual void handshake_ended(const asio::ip::address& from) = 0;
};

// Datagrams the endpoint's receive loop handed over, waiting for the
// connection's strand. Bounded: a connection that falls behind loses
// datagrams as a full socket buffer would.
struct Inbox {
  struct Packet {
    std::size_t offset;
    std::size_t len;
    SocketAddress from;
  };
  static constexpr std::size_t kMaxPackets = 1024;
  static constexpr std::size_t kMaxBytes = 2u << 20;

  std::mutex mu;
  std::vector<std::uint8_t> bytes;
  std::vector<Packet> packets;
  bool scheduled = false;  // a drain is posted and has not yet taken the packets
};

struct ConnectionImpl : std::enable_shared_from_this<ConnectionImpl> {
  ConnectionImpl(Executor ex, std::shared_ptr<UdpSocket> sock);
  ~ConnectionImpl();

  Executor strand;
  std::shared_ptr<UdpSocket> socket;
  std::weak_ptr<EndpointLink> endpoint;  // server side only
  bool is_server = false;

  ngtcp2_conn* conn = nullptr;
  gnutls_session_t session = nullptr;
  gnutls_certificate_credentials_t client_cred = nullptr;
  std::shared_ptr<const ServerCredentials> server_cred;
  ngtcp2_crypto_conn_ref ref{};

  SocketAddress local_addr;
  // The path's peer: where the connection started, then whatever ngtcp2 keeps
  // as its current path. Read from any thread through remote_endpoint().
  mutable std::mutex remote_mu;
  SocketAddress remote_addr;
  asio::ip::address handshake_from;  // counted by the endpoint until handshake_ended
  bool handshake_counted = false;

  asio::steady_timer timer;
  bool timer_armed = false;
  ngtcp2_tstamp timer_at = 0;
  std::uint64_t timer_gen = 0;
  Notifier notifier;
  bool wake = false;  // something a waiter may be waiting for changed
  bool write_due = false;  // a write_soon is queued

  std::string alpn;
  PeerVerifier verify;
  bool handshake_done = false;
  bool app_tx_key = false;  // server: 1-RTT keys to send with, before the handshake completes
  std::atomic<bool> closed{false};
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

  std::unique_ptr<std::uint8_t[]> send_buf;  // one GSO batch of packets

  Inbox inbox;
  std::vector<std::uint8_t> spare_bytes;  // the inbox's other buffers, swapped on each drain
  std::vector<Inbox::Packet> spare_packets;

  ngtcp2_path path_to(const SocketAddress& remote);
  // Feeds one datagram received from `from`; the answer is written by write_packets.
  bool read_packet(std::span<const std::uint8_t> data, const SocketAddress& from);
  // Endpoint side (any thread): queues a datagram; true when a drain must be posted.
  bool enqueue(std::span<const std::uint8_t> data, const SocketAddress& from);
  // Strand side: reads what the inbox holds and answers once.
  void drain_inbox();
  // After datagrams were read: wakes the waiters, then writes what is due once they ran.
  void answer_after_wakeups();
  // Writes once the handlers queued on the strand so far have run (one write for all who ask).
  void write_soon();
  void write_packets();
  void arm_timer();
  void on_expiry();
  void handle_error(int rv);
  void close_now(std::uint64_t code, std::string_view reason);
  void finish(core::Error why);
  void end_handshake_count();
  core::Error ended_error() const;
  void send_close(const ngtcp2_connection_close_error& ccerr);
  // Copies buffered stream bytes into `out` and gives the peer credit for them.
  std::size_t take(std::span<std::uint8_t> out);
  // Why nothing more will arrive on the stream, once that is so.
  std::optional<core::Error> read_end() const;
  void consume(std::size_t n);
  void notify();

  static const ngtcp2_callbacks& server_callbacks();
  static const ngtcp2_callbacks& client_callbacks();
};

// Cuts `reason` to at most `limit` bytes without splitting a UTF-8 character.
std::string_view clip_reason(std::string_view reason, std::size_t limit = kMaxCloseReason);

}  // namespace quarn::quic
