/*
 * Runs one QUIC connection carrying a single application stream on top of ngtcp2 and GnuTLS.
 * Received datagrams go from enqueue through drain_inbox to read_packet, where ngtcp2 invokes the
 * callbacks that update ConnectionImpl and set wake. notify then resumes the coroutines waiting in
 * Connection, and write_packets sends what they and the transport have produced. Errors and closes
 * end in finish, which records the first failure and stops the timer. Apart from the inbox, the
 * locked remote address and the atomic closed flag, this state belongs to the connection's strand.
 */
#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include <asio/co_spawn.hpp>
#include <asio/defer.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "connection_impl.hpp"
#include "quarn/core/log.hpp"

namespace quarn::quic {

// ngtcp2 counts in nanoseconds. Taking them from steady_clock's epoch lets arm_timer turn an
// expiry straight back into a time point.
ngtcp2_tstamp quic_now() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The explicit length matters: an ID is raw bytes and may contain zeros.
std::string cid_key(const std::uint8_t* data, std::size_t len) {
  return std::string(reinterpret_cast<const char*>(data), len);
}

namespace {

ConnectionImpl* self_of(void* user_data) { return static_cast<ConnectionImpl*>(user_data); }

void rand_cb(std::uint8_t* dest, std::size_t destlen, const ngtcp2_rand_ctx*) {
  (void)gnutls_rnd(GNUTLS_RND_RANDOM, dest, destlen);
}

int get_new_connection_id_cb(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen,
                             void* user_data) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cidlen) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  cid->datalen = cidlen;
  if (gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0) {
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  // Registering the new ID lets the endpoint route packets that carry it to this connection. The
  // copy in cids is what finish later uses to unregister it. Without an endpoint, the ID is issued
  // but not registered.
  auto* self = self_of(user_data);
  if (auto ep = self->endpoint.lock()) {
    auto key = cid_key(cid->data, cid->datalen);
    self->cids.push_back(key);
    ep->register_cid(key, self->shared_from_this());
  }
  return 0;
}

int remove_connection_id_cb(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
  auto* self = self_of(user_data);
  if (auto ep = self->endpoint.lock()) {
    auto key = cid_key(cid->data, cid->datalen);
    ep->unregister_cid(key);
    self->cids.erase(std::remove(self->cids.begin(), self->cids.end(), key), self->cids.end());
  }
  return 0;
}

// Requires the negotiated ALPN to equal the expected one exactly. On a mismatch, failure is set
// before returning, so handle_error reports this reason instead of ngtcp2's generic callback
// error.
int handshake_completed_cb(ngtcp2_conn*, void* user_data) {
  auto* self = self_of(user_data);
  gnutls_datum_t proto{};
  if (gnutls_alpn_get_selected_protocol(self->session, &proto) != 0 ||
      std::string_view(reinterpret_cast<const char*>(proto.data), proto.size) != self->alpn) {
    self->failure = core::Error("protocollo applicativo non concordato");
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  self->handshake_done = true;
  self->wake = true;
  self->end_handshake_count();
  return 0;
}

int recv_stream_data_cb(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t stream_id, std::uint64_t,
                        const std::uint8_t* data, std::size_t datalen, void* user_data, void*) {
  auto* self = self_of(user_data);
  // A client adopts the first stream the server opens and keeps it, since stream_id is then no
  // longer negative. A server does not adopt one here; its stream comes from open_stream.
  if (self->stream_id < 0 && !self->is_server && !ngtcp2_conn_is_local_stream(conn, stream_id)) {
    self->stream_id = stream_id;
    self->wake = true;
  }
  if (stream_id != self->stream_id) {
    // Not our stream: give the credit back so it cannot stall the connection.
    ngtcp2_conn_extend_max_stream_offset(conn, stream_id, datalen);
    ngtcp2_conn_extend_max_offset(conn, datalen);
    return 0;
  }
  if (self->rpos > 0 && self->rpos == self->rbuf.size()) {
    self->rbuf.clear();
    self->rpos = 0;
  }
  // No flow-control credit is returned here. That happens in consume, so a slow reader holds the
  // peer back instead of letting rbuf grow without limit.
  self->rbuf.insert(self->rbuf.end(), data, data + datalen);
  // Bytes already buffered stay readable after the end, because the read methods call take before
  // read_end.
  if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0) self->stream_ended = true;
  self->wake = true;
  return 0;
}

int acked_stream_data_offset_cb(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t offset, std::uint64_t datalen,
                                void* user_data, void*) {
  auto* self = self_of(user_data);
  if (stream_id != self->stream_id) return 0;
  self->acked = std::max(self->acked, offset + datalen);
  self->wake = true;
  // Frees a chunk only once it is acknowledged in full, since ngtcp2 may need its bytes for
  // retransmission. With chunks of 100 and 50 bytes, base 0 and acked 120, the first goes and base
  // becomes 100; the second waits for 150.
  while (!self->chunks.empty() && self->base + self->chunks.front().size() <= self->acked) {
    self->base += self->chunks.front().size();
    self->chunks.pop_front();
    // send_chunk is an index into chunks, so removing the front shifts it down by one to keep it
    // on the same chunk.
    if (self->send_chunk > 0) {
      --self->send_chunk;
    } else {
      self->send_pos = 0;
    }
  }
  return 0;
}

int stream_open_cb(ngtcp2_conn* conn, std::int64_t stream_id, void* user_data) {
  auto* self = self_of(user_data);
  if (self->stream_id < 0 && !self->is_server && !ngtcp2_conn_is_local_stream(conn, stream_id)) {
    self->stream_id = stream_id;
    self->wake = true;
  }
  return 0;
}

// Reset and close both end up here, and readers see them just as they see a FIN: buffered bytes
// first, then the end of the stream.
void end_stream(ConnectionImpl& self, std::int64_t stream_id) {
  if (stream_id != self.stream_id) return;
  self.stream_ended = true;
  self.wake = true;
}

int stream_close_cb(ngtcp2_conn*, std::uint32_t, std::int64_t stream_id, std::uint64_t, void* user_data, void*) {
  end_stream(*self_of(user_data), stream_id);
  return 0;
}

int stream_reset_cb(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, std::uint64_t, void* user_data, void*) {
  end_stream(*self_of(user_data), stream_id);
  return 0;
}

// A server can hold 1-RTT send keys before the client's Finished arrives. Recording that, and
// waking waiters, is what lets open_stream_early go ahead of the handshake's completion.
int recv_tx_key_cb(ngtcp2_conn*, ngtcp2_crypto_level level, void* user_data) {
  auto* self = self_of(user_data);
  if (level == NGTCP2_CRYPTO_LEVEL_APPLICATION) {
    self->app_tx_key = true;
    self->wake = true;
  }
  return 0;
}

ngtcp2_callbacks common_callbacks() {
  ngtcp2_callbacks cb{};
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = rand_cb;
  cb.get_new_connection_id = get_new_connection_id_cb;
  cb.remove_connection_id = remove_connection_id_cb;
  cb.handshake_completed = handshake_completed_cb;
  cb.recv_stream_data = recv_stream_data_cb;
  cb.acked_stream_data_offset = acked_stream_data_offset_cb;
  cb.stream_open = stream_open_cb;
  cb.stream_close = stream_close_cb;
  cb.stream_reset = stream_reset_cb;
  return cb;
}

// The crypto helpers find the connection through ref. Reading conn at call time means ref can be
// set up in the constructor while conn is still null.
ngtcp2_conn* get_conn_cb(ngtcp2_crypto_conn_ref* ref) { return static_cast<ConnectionImpl*>(ref->user_data)->conn; }

}  // namespace

const ngtcp2_callbacks& ConnectionImpl::server_callbacks() {
  static const ngtcp2_callbacks cb = [] {
    auto c = common_callbacks();
    // Beyond the shared set, a server derives its Initial keys from the client's first packet, and
    // tracks the early send key.
    c.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    c.recv_tx_key = recv_tx_key_cb;
    return c;
  }();
  return cb;
}

const ngtcp2_callbacks& ConnectionImpl::client_callbacks() {
  static const ngtcp2_callbacks cb = [] {
    auto c = common_callbacks();
    // A client starts the handshake itself and must be able to answer a Retry.
    c.client_initial = ngtcp2_crypto_client_initial_cb;
    c.recv_retry = ngtcp2_crypto_recv_retry_cb;
    return c;
  }();
  return cb;
}

ConnectionImpl::ConnectionImpl(Executor ex, std::shared_ptr<UdpSocket> sock)
    : strand(ex), socket(std::move(sock)), timer(ex), notifier(ex) {
  ref.get_conn = get_conn_cb;
  ref.user_data = this;
}

ConnectionImpl::~ConnectionImpl() {
  // Covers a connection destroyed without passing through finish, so that the endpoint's handshake
  // count is still released. The credentials are freed after the session that refers to them.
  end_handshake_count();
  if (conn != nullptr) ngtcp2_conn_del(conn);
  if (session != nullptr) gnutls_deinit(session);
  if (client_cred != nullptr) gnutls_certificate_free_credentials(client_cred);
}

std::string_view clip_reason(std::string_view reason, std::size_t limit) {
  if (reason.size() <= limit) return reason;
  // reason[n] is the first byte cut off, and it exists because the text is longer than limit. With
  // limit 4 and "abc" followed by the two-byte C3 A9, reason[4] is a continuation byte, so n drops
  // to 3 and the result is "abc".
  std::size_t n = limit;
  // Back off continuation bytes (10xxxxxx) so that no character is split.
  while (n > 0 && (static_cast<unsigned char>(reason[n]) & 0xC0) == 0x80) --n;
  return reason.substr(0, n);
}

// The path points into local_addr and remote without copying them, so it must not outlive either.
ngtcp2_path ConnectionImpl::path_to(const SocketAddress& remote) {
  ngtcp2_path p{};
  p.local.addr = const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(local_addr.get()));
  p.local.addrlen = static_cast<ngtcp2_socklen>(local_addr.len);
  p.remote.addr = const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(remote.get()));
  p.remote.addrlen = static_cast<ngtcp2_socklen>(remote.len);
  return p;
}

// Callbacks just set wake, and this turns any number of such changes into one notification, made
// after ngtcp2 has returned.
void ConnectionImpl::notify() {
  if (!wake) return;
  wake = false;
  notifier.notify_all();
}

void ConnectionImpl::end_handshake_count() {
  if (!handshake_counted) return;
  // Cleared before the call, so completion, finish and the destructor can all come here and the
  // endpoint is told once.
  handshake_counted = false;
  if (auto ep = endpoint.lock()) ep->handshake_ended(handshake_from);
}

// Returns true when ngtcp2 accepted the packet and an answer may be due. On an error the
// connection has already been through handle_error, and false tells drain_inbox there is nothing
// to write for it.
bool ConnectionImpl::read_packet(std::span<const std::uint8_t> data, const SocketAddress& from) {
  if (closed) return false;
  // The packet's own path: ngtcp2 decides whether the connection moves to it
  // (only after the packet is authenticated and the new path validated).
  auto p = path_to(from);
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(conn, &p, &pi, data.data(), data.size(), quic_now());
  if (rv != 0) {
    handle_error(rv);
    return false;
  }
  // Only this strand writes remote_addr; other threads read it under the lock.
  const ngtcp2_path* current = ngtcp2_conn_get_path(conn);
  const auto len = static_cast<socklen_t>(current->remote.addrlen);
  if ((len != remote_addr.len || std::memcmp(&remote_addr.storage, current->remote.addr, len) != 0) &&
      len <= sizeof(sockaddr_storage)) {
    std::lock_guard lock(remote_mu);
    std::memcpy(&remote_addr.storage, current->remote.addr, len);
    remote_addr.len = len;
  }
  return true;
}

// True asks the caller to post a drain. False covers both a dropped datagram and one that an
// already scheduled drain will pick up, so it is not a sign of loss.
bool ConnectionImpl::enqueue(std::span<const std::uint8_t> data, const SocketAddress& from) {
  std::lock_guard lock(inbox.mu);
  if (inbox.packets.size() >= Inbox::kMaxPackets || inbox.bytes.size() + data.size() > Inbox::kMaxBytes) {
    return false;  // dropped: the connection is not keeping up
  }
  // Stores an offset, not a pointer, because the insert below may reallocate bytes. After a first
  // packet of 1200 bytes, the second is recorded at offset 1200.
  inbox.packets.push_back({inbox.bytes.size(), data.size(), from});
  inbox.bytes.insert(inbox.bytes.end(), data.begin(), data.end());
  if (inbox.scheduled) return false;
  inbox.scheduled = true;
  return true;
}

void ConnectionImpl::drain_inbox() {
  {
    // Swapping keeps the lock short, as packets are processed outside it. scheduled is cleared
    // under the same lock, so a datagram arriving after the swap asks for a new drain. The spare
    // buffers come in empty and keep their capacity between rounds.
    std::lock_guard lock(inbox.mu);
    std::swap(inbox.bytes, spare_bytes);
    std::swap(inbox.packets, spare_packets);
    inbox.scheduled = false;
  }
  bool any = false;
  for (const auto& p : spare_packets) {
    // read_packet stands on the left of || so that it runs for every packet, even once any is
    // true.
    any = read_packet(std::span<const std::uint8_t>(spare_bytes.data() + p.offset, p.len), p.from) || any;
  }
  spare_bytes.clear();
  spare_packets.clear();
  if (any) {
    answer_after_wakeups();
  } else {
    notify();
  }
}

void ConnectionImpl::answer_after_wakeups() {
  // The coroutines these packets unblocked run first, on this thread (the
  // notifier defers them): what they write (a reply, the stream's first
  // bytes) leaves together with the transport's answer, in one flight.
  notify();
  write_soon();
}

void ConnectionImpl::write_soon() {
  if (write_due) return;
  write_due = true;
  asio::defer(strand, [self = shared_from_this()] {
    // Cleared before writing, so a request made while packets are being written queues another
    // round. The captured shared pointer keeps the connection alive until then.
    self->write_due = false;
    self->write_packets();
  });
}

void ConnectionImpl::send_close(const ngtcp2_connection_close_error& ccerr) {
  std::array<std::uint8_t, kMaxPacket> buf{};
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  auto n = ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, buf.data(), buf.size(), &ccerr, quic_now());
  // Zero or a negative result means no close packet was produced; the caller still goes on to
  // finish the connection locally.
  if (n > 0) {
    socket->send(reinterpret_cast<const sockaddr*>(ps.path.remote.addr), static_cast<socklen_t>(ps.path.remote.addrlen),
                 std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)), static_cast<std::size_t>(n));
  }
}

// Ends the connection according to the error. A peer's close, an idle timeout and a dropped
// connection finish silently, while other errors first send a close packet telling the peer why.
void ConnectionImpl::handle_error(int rv) {
  if (closed) return;
  // Draining means the peer has closed, after which QUIC forbids sending. What it sent is kept in
  // close_info.
  if (rv == NGTCP2_ERR_DRAINING) {
    ngtcp2_connection_close_error ccerr{};
    ngtcp2_conn_get_connection_close_error(conn, &ccerr);
    CloseInfo info;
    info.application = ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
    info.code = ccerr.error_code;
    if (ccerr.reason != nullptr) info.reason.assign(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
    close_info = info;
    finish(core::Error::format("connessione chiusa dal peer (codice {}{}{})", info.code,
                               info.reason.empty() ? "" : ": ", info.reason));
    return;
  }
  if (rv == NGTCP2_ERR_DROP_CONN || rv == NGTCP2_ERR_IDLE_CLOSE) {
    finish(core::Error(rv == NGTCP2_ERR_IDLE_CLOSE ? "tempo di inattività scaduto" : "connessione scartata"));
    return;
  }
  ngtcp2_connection_close_error ccerr{};
  if (rv == NGTCP2_ERR_CRYPTO) {
    // A TLS alert travels as a QUIC crypto error, 0x100 plus the alert number: alert 42 is sent as
    // 0x12a.
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, ngtcp2_conn_get_tls_alert(conn), nullptr,
                                                                0);
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
  }
  send_close(ccerr);
  // A reason stored earlier, such as the ALPN mismatch, is more precise than ngtcp2's text and
  // takes precedence.
  core::Error why = failure.value_or(core::Error(ngtcp2_strerror(rv)));
  if (rv == NGTCP2_ERR_CRYPTO) {
    why.context(fmt::format("TLS (alert {})", ngtcp2_conn_get_tls_alert(conn)));
  }
  finish(std::move(why));
}

void ConnectionImpl::close_now(std::uint64_t code, std::string_view reason) {
  if (closed) return;
  reason = clip_reason(reason);
  ngtcp2_connection_close_error ccerr{};
  ngtcp2_connection_close_error_set_application_error(
      &ccerr, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
  // Must precede finish, which closes a client's socket.
  send_close(ccerr);
  finish(core::Error::format("connessione chiusa (codice {}{}{})", code, reason.empty() ? "" : ": ", reason));
}

// The common end of every close. Setting closed first makes repeated calls return at once, and a
// failure recorded earlier is kept over why. conn is not freed here but in the destructor, so code
// that still holds the connection checks closed before using it.
void ConnectionImpl::finish(core::Error why) {
  if (closed) return;
  closed = true;
  wake = true;
  if (!failure) failure = std::move(why);
  timer.cancel();
  end_handshake_count();
  if (auto ep = endpoint.lock()) {
    // Once its IDs are unregistered, the endpoint no longer routes packets here through them.
    for (const auto& key : cids) ep->unregister_cid(key);
  }
  cids.clear();
  if (!is_server) {
    // The client's socket is its own and only this strand uses it.
    std::error_code ec;
    socket->socket().close(ec);
  }
  notify();
}

core::Error ConnectionImpl::ended_error() const {
  return failure.value_or(core::Error("connessione chiusa"));
}

// Fills send_buf with consecutive packets and sends them in batches the kernel can split by
// segment size (GSO). It keeps going until ngtcp2 has nothing more it may send. The send cursor
// obeys sent = base + the sizes of the chunks before send_chunk + send_pos.
void ConnectionImpl::write_packets() {
  if (closed) return;
  const std::size_t max_udp = std::clamp<std::size_t>(ngtcp2_conn_get_path_max_tx_udp_payload_size(conn), 1200,
                                                      kMaxPacket);
  // Limits a batch, not the whole call, by buffer size, send quantum and segment count. For
  // 1500-byte packets, a quantum of 15000 allows at most 10, and one of 1000 gives 0, which is
  // raised to 1 so that sending can progress.
  const std::size_t max_packets = std::clamp<std::size_t>(
      std::min(kMaxGsoBytes / max_udp, ngtcp2_conn_get_send_quantum(conn) / max_udp), 1, kMaxGsoSegments);
  if (!send_buf) send_buf.reset(new std::uint8_t[kMaxGsoBytes]);

  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_path_storage batch_path;  // where the packets gathered so far go
  ngtcp2_path_storage_zero(&batch_path);
  std::size_t used = 0;      // bytes of the batch in send_buf
  std::size_t segment = 0;   // size of the batch's packets; only the last may be shorter
  std::size_t packets = 0;
  auto flush = [&] {
    if (used == 0) return;
    socket->send(reinterpret_cast<const sockaddr*>(batch_path.path.remote.addr),
                 static_cast<socklen_t>(batch_path.path.remote.addrlen),
                 std::span<const std::uint8_t>(send_buf.get(), used), segment);
    used = 0;
    packets = 0;
  };

  const auto ts = quic_now();
  const std::uint64_t sent_before = sent;
  bool blocked = false;
  for (;;) {
    std::array<ngtcp2_vec, 16> vecs{};
    std::size_t count = 0;
    // With sid at -1 ngtcp2 still writes acknowledgements, handshake data and other control
    // frames, so the loop runs even without stream data.
    std::int64_t sid = -1;
    if (stream_id >= 0 && !blocked && sent < end) {
      sid = stream_id;
      std::size_t ci = send_chunk;
      std::size_t pos = send_pos;
      while (ci < chunks.size() && count < vecs.size()) {
        // Just the first chunk starts at send_pos; those after it are unsent and go in from their
        // beginning, up to 16 per call.
        auto& c = chunks[ci];
        vecs[count].base = c.data() + pos;
        vecs[count].len = c.size() - pos;
        ++count;
        ++ci;
        pos = 0;
      }
    }
    // Packets are built in place after the batch. The flush condition at the end of the loop
    // ensures that max_udp bytes are free here.
    std::uint8_t* out = send_buf.get() + used;
    ngtcp2_ssize ndatalen = -1;
    ngtcp2_pkt_info pi{};
    auto nwrite = ngtcp2_conn_writev_stream(conn, &ps.path, &pi, out, max_udp, &ndatalen,
                                            NGTCP2_WRITE_STREAM_FLAG_MORE, sid, vecs.data(), count, ts);
    if (ndatalen > 0) {
      // Advance the send cursor over the bytes the transport took.
      auto left = static_cast<std::uint64_t>(ndatalen);
      sent += left;
      // With chunks of 100 and 50 bytes, send_pos 80 and 40 bytes taken, the first chunk supplies
      // 20 and the cursor lands at 20 in the second. When left equals avail the cursor moves to
      // the next chunk's start, so it does not rest at a chunk's end.
      while (left > 0) {
        auto avail = chunks[send_chunk].size() - send_pos;
        if (left < avail) {
          send_pos += static_cast<std::size_t>(left);
          left = 0;
        } else {
          left -= avail;
          ++send_chunk;
          send_pos = 0;
        }
      }
    }
    if (nwrite < 0) {
      // The packet has room left and is not finished. The next call must continue it in the same
      // place, so used stays as it is and nothing is flushed.
      if (nwrite == NGTCP2_ERR_WRITE_MORE) continue;
      if (nwrite == NGTCP2_ERR_STREAM_DATA_BLOCKED || nwrite == NGTCP2_ERR_STREAM_SHUT_WR ||
          nwrite == NGTCP2_ERR_STREAM_NOT_FOUND) {
        // The stream cannot send now, but other frames may. Going on without it also completes a
        // partly built packet, and the unsent bytes stay in chunks for a later write.
        blocked = true;
        continue;
      }
      // Packets already built leave before any close packet that handle_error sends.
      flush();
      handle_error(static_cast<int>(nwrite));
      return;
    }
    // Nothing is left to send, or congestion control or pacing holds it back; the timer armed
    // below resumes the work when it is due.
    if (nwrite == 0) break;
    const auto n = static_cast<std::size_t>(nwrite);
    // The kernel cuts the buffer every segment bytes, all for one destination. After 1200-byte
    // packets, one of 700 may still join as the last, but one of 1400 must start a new batch.
    if (used > 0 && (n > segment || !ngtcp2_path_eq(&batch_path.path, &ps.path))) {
      // This packet cannot join the batch: send the batch, start a new one with it.
      const std::size_t before = used;
      flush();
      // flush reset used, yet the new packet still lies at the old offset. The two ranges can
      // overlap, hence memmove.
      std::memmove(send_buf.get(), send_buf.get() + before, n);
    }
    if (used == 0) {
      // A copy is needed because the next write overwrites ps.
      ngtcp2_path_copy(&batch_path.path, &ps.path);
      segment = n;
    }
    used += n;
    ++packets;
    // A shorter packet ends a GSO batch; so does a full batch.
    if (n < segment || packets == max_packets || used + max_udp > kMaxGsoBytes) flush();
  }
  flush();
  // Writers wait for sent to reach their target, so progress here must wake them.
  if (sent != sent_before) wake = true;
  // Pacing starts with the handshake done: before it the pace would follow the
  // default initial RTT (333 ms) and hold the client's Finished back for tens of ms.
  if (handshake_done) ngtcp2_conn_update_pkt_tx_time(conn, ts);
  arm_timer();
  notify();
}

void ConnectionImpl::arm_timer() {
  const auto expiry = ngtcp2_conn_get_expiry(conn);
  // A wake-up already due sooner stays: when it fires, on_expiry handles what
  // is due by then and arms the next one. Moving the timer only when the
  // expiry comes earlier spares a timer re-arm on almost every write.
  if (expiry == UINT64_MAX || (timer_armed && expiry >= timer_at)) return;
  timer_armed = true;
  timer_at = expiry;
  // Re-arming cancels the earlier wait, but a handler already queued still runs without an error.
  // The generation number makes it recognise that it is stale.
  const std::uint64_t gen = ++timer_gen;
  timer.expires_at(TimePoint(std::chrono::nanoseconds(expiry)));
  timer.async_wait([self = shared_from_this(), gen](std::error_code ec) {
    if (ec || gen != self->timer_gen) return;
    // Cleared first, or arm_timer would compare the next expiry with the one that has just passed
    // and might not re-arm.
    self->timer_armed = false;
    self->on_expiry();
  });
}

void ConnectionImpl::on_expiry() {
  if (closed) return;
  int rv = ngtcp2_conn_handle_expiry(conn, quic_now());
  if (rv != 0) {
    handle_error(rv);
    notify();
    return;
  }
  // Handling the expiry just updates ngtcp2's state; any probes or retransmissions it calls for
  // are written here, and the timer is armed again.
  write_packets();
}

std::size_t ConnectionImpl::take(std::span<std::uint8_t> out) {
  const std::size_t n = std::min(out.size(), rbuf.size() - rpos);
  if (n == 0) return 0;
  std::memcpy(out.data(), rbuf.data() + rpos, n);
  consume(n);
  return n;
}

// Meant to be asked after take has returned too little, so that buffered bytes are delivered
// before the end is reported.
std::optional<core::Error> ConnectionImpl::read_end() const {
  if (closed) return ended_error();
  if (stream_ended) return core::Error("stream terminato dal peer");
  return std::nullopt;
}

void ConnectionImpl::consume(std::size_t n) {
  rpos += n;
  if (rpos == rbuf.size()) {
    rbuf.clear();
    rpos = 0;
  } else if (rpos > (1u << 20) && rpos * 2 > rbuf.size()) {
    rbuf.erase(rbuf.begin(), rbuf.begin() + static_cast<std::ptrdiff_t>(rpos));
    rpos = 0;
  }
  if (closed || stream_id < 0) return;
  ngtcp2_conn_extend_max_stream_offset(conn, stream_id, n);
  ngtcp2_conn_extend_max_offset(conn, n);
  // The credit is already recorded in ngtcp2 and goes out with any later packet. A write just for
  // it is requested at 16 KiB or when the buffer runs empty, which spares a packet for each small
  // read.
  unannounced_credit += n;
  if (unannounced_credit >= 16 * 1024 || rbuf.empty()) {
    unannounced_credit = 0;
    // After the reader has run on: its answer, if any, travels with the credit.
    write_soon();
  }
}

// ---- Connection -------------------------------------------------------------

Connection::Connection(std::shared_ptr<ConnectionImpl> impl) : impl_(std::move(impl)) {}

// close merely posts to the strand with its own reference to the implementation, which therefore
// outlives this object until the close has been sent.
Connection::~Connection() { close(0, ""); }

const Executor& Connection::executor() const { return impl_->strand; }

// Members other than the thread-safe few run on the connection's strand.
static void assert_on_strand([[maybe_unused]] const ConnectionImpl& c) {
  assert(c.strand.running_in_this_thread() && "Connection: call it from a coroutine on executor()");
}

asio::awaitable<core::Status> Connection::handshake() {
  assert_on_strand(*impl_);
  for (;;) {
    // Tested before closed, so a handshake that completed is reported as a success even if the
    // connection has ended since.
    if (impl_->handshake_done) co_return core::ok();
    if (impl_->closed) co_return impl_->ended_error();
    co_await impl_->notifier.wait({});
  }
}

// Reserves the stream ID without sending anything, and succeeds again if a stream exists. It fails
// when the peer's stream limit does not allow another one.
core::Status Connection::open_stream() {
  assert_on_strand(*impl_);
  if (impl_->closed) return impl_->ended_error();
  if (impl_->stream_id >= 0) return core::ok();
  std::int64_t sid = -1;
  if (int rv = ngtcp2_conn_open_bidi_stream(impl_->conn, &sid, nullptr); rv != 0) {
    return core::Error(ngtcp2_strerror(rv));
  }
  impl_->stream_id = sid;
  return core::ok();
}

asio::awaitable<core::Status> Connection::open_stream_early() {
  assert_on_strand(*impl_);
  for (;;) {
    if (impl_->stream_id >= 0) co_return core::ok();
    if (impl_->closed) co_return impl_->ended_error();
    // app_tx_key is set by a server callback alone, so a client waits here for the full handshake.
    if (impl_->handshake_done || impl_->app_tx_key) co_return open_stream();
    co_await impl_->notifier.wait({});
  }
}

asio::awaitable<core::Status> Connection::accept_stream() {
  assert_on_strand(*impl_);
  for (;;) {
    // On a client, stream_id is filled in by the stream callbacks when the server opens a stream.
    if (impl_->stream_id >= 0) co_return core::ok();
    if (impl_->closed) co_return impl_->ended_error();
    co_await impl_->notifier.wait({});
  }
}

asio::awaitable<core::Result<std::size_t>> Connection::read_some(std::span<std::uint8_t> out) {
  assert_on_strand(*impl_);
  auto& s = *impl_;
  for (;;) {
    if (const std::size_t n = s.take(out); n > 0) co_return n;
    // Reached when nothing was buffered, so the error does not hide unread data.
    if (auto why = s.read_end()) co_return std::move(*why);
    co_await s.notifier.wait({});
  }
}

// Not built on read_some: a frame's length and body are mostly buffered
// already, and each nested coroutine costs as much as the copy.
asio::awaitable<core::Status> Connection::read_exact(std::span<std::uint8_t> out) {
  assert_on_strand(*impl_);
  auto& s = *impl_;
  std::size_t got = 0;
  for (;;) {
    // Bytes taken here are consumed for good: if the stream ends early, the part already copied is
    // not put back. An empty out succeeds at once.
    got += s.take(out.subspan(got));
    if (got == out.size()) co_return core::ok();
    if (auto why = s.read_end()) co_return std::move(*why);
    co_await s.notifier.wait({});
  }
}

// Completes when the transport has taken the bytes, not when the peer has acknowledged them; flush
// waits for that. After a timeout the data stays queued and may still be sent.
asio::awaitable<core::Status> Connection::write(Bytes data, std::optional<Duration> timeout) {
  assert_on_strand(*impl_);
  auto& s = *impl_;
  if (s.closed) co_return s.ended_error();
  if (s.stream_id < 0) co_return core::Error("stream non aperto");
  std::optional<TimePoint> deadline;
  if (timeout) deadline = std::chrono::steady_clock::now() + *timeout;
  // A stream offset, so each writer waits for its own bytes: with end at 300, writing 200 gives a
  // target of 500. Empty data waits for whatever was queued before it.
  const std::uint64_t target = s.end + data.size();
  if (!data.empty()) {
    s.chunks.push_back(std::move(data));
    s.end = target;
    s.write_packets();
  }
  while (s.sent < target) {
    if (s.closed) co_return s.ended_error();
    // A wake-up may concern something else, so the loop checks again, and a deadline that passes
    // just as the target is reached does not count as a failure.
    if (!co_await s.notifier.wait(deadline) && s.sent < target) co_return core::Error("scrittura scaduta");
  }
  co_return core::ok();
}

asio::awaitable<core::Status> Connection::flush(Duration timeout) {
  assert_on_strand(*impl_);
  auto& s = *impl_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // end is read again each round, so data written meanwhile extends the wait, though not the
  // deadline.
  while (s.acked < s.end) {
    if (s.closed) co_return s.ended_error();
    if (!co_await s.notifier.wait(deadline) && s.acked < s.end) co_return core::Error("conferma scaduta");
  }
  co_return core::ok();
}

asio::awaitable<bool> Connection::wait_closed(Duration timeout) {
  assert_on_strand(*impl_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!impl_->closed) {
    // On a timeout the flag is read once more, in case the close came at the same moment.
    if (!co_await impl_->notifier.wait(deadline)) co_return impl_->closed;
  }
  co_return true;
}

void Connection::close(std::uint64_t code, std::string_view reason) {
  if (impl_->closed) return;
  // The reason is copied because the caller's text may be gone when the strand runs this.
  // close_now checks closed again, as the connection may end in between.
  asio::post(impl_->strand, [impl = impl_, code, r = std::string(clip_reason(reason))] {
    impl->close_now(code, r);
    impl->notify();
  });
}

bool Connection::is_closed() const { return impl_->closed; }
std::optional<CloseInfo> Connection::close_info() const { return impl_->close_info; }
// The configured name can stand for the negotiated one because handshake_completed_cb rejects
// anything else.
std::string Connection::negotiated_alpn() const { return impl_->handshake_done ? impl_->alpn : std::string(); }
asio::ip::udp::endpoint Connection::remote_endpoint() const {
  std::lock_guard lock(impl_->remote_mu);
  return impl_->remote_addr.endpoint();
}
// Counts bytes the transport has not taken, not those awaiting acknowledgement: with end 500 and
// sent 300 the result is 200.
std::size_t Connection::unsent_bytes() const { return static_cast<std::size_t>(impl_->end - impl_->sent); }

}  // namespace quarn::quic
