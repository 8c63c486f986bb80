/*
 * Runs both ends of QUIC connections over UDP. On a server, bind() starts a receive loop on the
 * endpoint's strand; it matches datagrams to connections by connection ID, passes newcomers
 * through the handshake gate and queues new connections for accept(). Server connections work on
 * strands of their own, so the ID table, gate and counters sit behind a mutex, while the queue and
 * flags belong to the endpoint's strand. On a client, connect() builds one connection with its own
 * socket and loop, which reads packets straight into it. Both loops use drain_socket, and both
 * sides call setup_session once the ngtcp2 connection exists.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <asio/co_spawn.hpp>
#include <asio/defer.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/socket_base.hpp>
#include <asio/use_awaitable.hpp>
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "connection_impl.hpp"
#include "handshake_gate.hpp"
#include "udp_socket.hpp"

namespace quarn::quic {
namespace {

// Datagrams per recvmmsg, and recvmmsg calls before a receive loop lets other work run.
constexpr std::size_t kServerSlots = 32;
constexpr std::size_t kClientSlots = 8;
// With 32 slots a server loop fills at most 8 * 32 = 256 slots before it yields; a client loop, 8
// * 8 = 64.
constexpr int kCallsPerTurn = 8;
// How long a Retry token proves its client's address.
constexpr ngtcp2_duration kRetryTokenLifetime = 10 * NGTCP2_SECONDS;

// Fills both structs from scratch, so callers set their own fields (stream count, connection IDs,
// token) only afterwards. The windows allow 1 MiB in flight per bidirectional stream and 4 MiB per
// connection.
void transport_defaults(ngtcp2_settings& settings, ngtcp2_transport_params& params,
                        std::chrono::milliseconds idle_timeout) {
  ngtcp2_settings_default(&settings);
  settings.initial_ts = quic_now();
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = 1u << 20;
  params.initial_max_stream_data_bidi_remote = 1u << 20;
  params.initial_max_data = 4u << 20;
  params.initial_max_streams_uni = 0;
  // ngtcp2 counts in nanoseconds: 30000 ms becomes 30,000,000,000. Zero means no idle timeout.
  params.max_idle_timeout = static_cast<ngtcp2_duration>(idle_timeout.count()) * NGTCP2_MILLISECONDS;
}

// Builds the TLS session and attaches it to c.conn, which must exist by now. After a failure
// c.session is either null or a live session still held by c.
core::Status setup_session(ConnectionImpl& c, bool server, const std::string& alpn) {
  // QUIC's TLS has no EndOfEarlyData message, and the server sends no session ticket by itself.
  const unsigned flags = server ? (GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET | GNUTLS_NO_END_OF_EARLY_DATA)
                                : (GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA);
  if (int rv = gnutls_init(&c.session, flags); rv < 0) {
    c.session = nullptr;
    return tls_error("gnutls_init", rv);
  }
  int rv = server ? ngtcp2_crypto_gnutls_configure_server_session(c.session)
                  : ngtcp2_crypto_gnutls_configure_client_session(c.session);
  if (rv != 0) return core::Error("configurazione QUIC della sessione TLS");
  if (rv = gnutls_priority_set_direct(c.session, kTlsPriority, nullptr); rv < 0) return tls_error("priority", rv);
  // The ngtcp2 callbacks find the connection through this pointer, as does the client's
  // certificate check, so it must be set before any handshake data is handled.
  gnutls_session_set_ptr(c.session, &c.ref);
  auto cred = server ? c.server_cred->cred : c.client_cred;
  if (rv = gnutls_credentials_set(c.session, GNUTLS_CRD_CERTIFICATE, cred); rv < 0) {
    return tls_error("credentials_set", rv);
  }
  gnutls_datum_t proto{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                       static_cast<unsigned>(alpn.size())};
  // MANDATORY makes the handshake fail when the peer shares no protocol with us, instead of going
  // on without one.
  if (rv = gnutls_alpn_set_protocols(c.session, &proto, 1, GNUTLS_ALPN_MANDATORY); rv < 0) {
    return tls_error("alpn", rv);
  }
  ngtcp2_conn_set_tls_native_handle(c.conn, c.session);
  return core::ok();
}

// Drains a socket whose readiness was just reported: the reactor reports
// edges, so the loop reads until the socket is empty, yielding the strand
// between rounds. `done_round` runs after each round (answering what arrived).
template <typename OnDatagram, typename OnRound>
asio::awaitable<void> drain_socket(const Executor& strand, UdpSocket& sock, BatchReceiver& rx, OnDatagram on_datagram,
                                   OnRound done_round) {
  // Counts over the whole drain and is not reset by a good read: four failures are read past, the
  // fifth ends the drain.
  int failures = 0;
  for (int calls = 1;; ++calls) {
    const auto r = rx.receive(sock.fd(), on_datagram);
    if (r == BatchReceiver::Drain::Empty) break;
    // A socket error (an ICMP report) is taken off the socket by the failing call: read on.
    if (r == BatchReceiver::Drain::Failed && ++failures > 4) break;
    if (calls % kCallsPerTurn == 0) {
      // Answers before yielding, so packets already read do not wait for the rest of a long burst.
      done_round();
      co_await asio::post(strand, asio::use_awaitable);
    }
  }
  done_round();
}

}  // namespace

// Server state shared by the Endpoint handle, the receive loop and posted handlers, each holding a
// shared_ptr, so it can outlive the handle. Connections reach it only through a weak_ptr, because
// by_cid owns them and a strong pointer back would form a cycle.
struct Endpoint::Impl : EndpointLink, std::enable_shared_from_this<Endpoint::Impl> {
  Impl(Executor ex, std::shared_ptr<UdpSocket> sock, ServerOptions opts)
      : strand(ex), socket(std::move(sock)), options(std::move(opts)), notifier(ex), gate(options.limits) {
    local_addr = SocketAddress::from(socket->local_endpoint());
  }

  Executor strand;
  std::shared_ptr<UdpSocket> socket;
  SocketAddress local_addr;
  ServerOptions options;
  // Key for Retry tokens, drawn once in bind() before the loop starts. A token is therefore of use
  // only to the endpoint that issued it.
  std::array<std::uint8_t, 32> token_secret{};
  std::size_t next_executor = 0;  // receive-loop strand only

  // Receive-loop strand only.
  Notifier notifier;
  // Connections not yet taken by accept(). They enter with their first Initial still unprocessed,
  // so the handshake may be running when the caller gets one.
  std::deque<ConnectionPtr> pending;
  // Cleared by close(): newcomers are ignored while known connections still get their datagrams.
  // `stopped` ends receiving altogether.
  bool accepting = true;
  bool stopped = false;
  bool kept_one = false;  // a drain of this receive round stays on this thread

  // Shared with the connections' strands.
  mutable std::mutex mu;
  // One connection appears under several IDs, and the entries keep it alive until they are
  // unregistered.
  std::unordered_map<std::string, std::shared_ptr<ConnectionImpl>> by_cid;
  HandshakeGate gate;
  EndpointStats stats;

  void register_cid(const std::string& key, const std::shared_ptr<ConnectionImpl>& conn) override {
    std::lock_guard lock(mu);
    by_cid[key] = conn;
  }
  void unregister_cid(const std::string& key) override {
    std::lock_guard lock(mu);
    by_cid.erase(key);
  }
  void handshake_ended(const asio::ip::address& from) override {
    std::lock_guard lock(mu);
    gate.ended(from);
  }

  asio::awaitable<void> receive_loop() {
    // Keeps Impl alive across the suspensions below, even after the Endpoint handle is gone.
    auto self = shared_from_this();
    BatchReceiver rx(kServerSlots);
    while (!stopped) {
      const auto ec = co_await socket->wait_readable();
      // stop() cancels the wait, which shows as operation_aborted. Other errors still go on to the
      // drain, which reads past them.
      if (stopped || ec == asio::error::operation_aborted || !socket->socket().is_open()) break;
      co_await drain_socket(strand, *socket, rx, [this](const Datagram& d) { on_datagram(d); },
                            [this] { kept_one = false; });
    }
  }

  // The first connection that needs a drain in a round runs right after the
  // receive loop yields, on this thread when the connection lives on this
  // thread's executor (no thread is woken for it); others are posted to their
  // own executors, so many connections run in parallel.
  void deliver(const std::shared_ptr<ConnectionImpl>& conn, const Datagram& d) {
    // False means this datagram calls for no new drain, so nothing is posted.
    if (!conn->enqueue(d.bytes, *d.from)) return;
    auto drain = [conn] { conn->drain_inbox(); };
    // When one round wakes connections A, B and C, A is deferred and B and C are posted. The flag
    // is cleared at the end of the round.
    if (!kept_one) {
      kept_one = true;
      asio::defer(conn->strand, std::move(drain));
    } else {
      asio::post(conn->strand, std::move(drain));
    }
  }

  // Routes one datagram: to a known connection by its destination ID, otherwise through token
  // check and gate to a new one. Whatever fails to parse is dropped without an answer.
  void on_datagram(const Datagram& d) {
    if (stopped) return;
    ngtcp2_version_cid vc{};
    // Short-header packets do not carry the length of their destination ID, so the parser is told
    // the length we give to our own.
    if (ngtcp2_pkt_decode_version_cid(&vc, d.bytes.data(), d.bytes.size(), kScidLen) != 0) return;
    std::shared_ptr<ConnectionImpl> conn;
    {
      std::lock_guard lock(mu);
      // Copies the shared_ptr under the lock: the connection's strand may unregister the ID right
      // after, and the copy keeps the object alive for deliver().
      if (auto it = by_cid.find(cid_key(vc.dcid, vc.dcidlen)); it != by_cid.end()) conn = it->second;
    }
    if (conn) {
      deliver(conn, d);
      return;
    }
    // Checked after the lookup, so established connections keep working once close() has been
    // called.
    if (!accepting) return;
    ngtcp2_pkt_hd hd{};
    if (ngtcp2_accept(&hd, d.bytes.data(), d.bytes.size()) != 0) return;

    // A Retry token proves the address; a forged or stale one is dropped.
    ngtcp2_cid odcid = hd.dcid;
    bool validated = false;
    // The first byte tells the token's kind. A token of another kind is not an error: the client
    // simply counts as not validated.
    if (hd.token.len > 0 && hd.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) {
      if (ngtcp2_crypto_verify_retry_token(&odcid, hd.token.base, hd.token.len, token_secret.data(),
                                           token_secret.size(), hd.version, d.from->get(),
                                           static_cast<ngtcp2_socklen>(d.from->len), &hd.dcid, kRetryTokenLifetime,
                                           quic_now()) != 0) {
        std::lock_guard lock(mu);
        ++stats.initials_refused;
        return;
      }
      validated = true;
    }
    const asio::ip::address from = d.from->endpoint().address();
    Admission admission;
    {
      std::lock_guard lock(mu);
      admission = gate.decide(from, validated);
      // Takes the slot under the same lock as the decision. From here each path must give it back:
      // the failure branch below, or the connection itself once create_connection has succeeded.
      if (admission == Admission::Admit) gate.started(from);
      if (admission == Admission::Refuse) ++stats.initials_refused;
    }
    if (admission == Admission::Refuse) return;
    if (admission == Admission::Retry) {
      send_retry(hd, *d.from);
      return;
    }
    // Called without the lock, since register_cid takes the same non-recursive mutex. The same
    // holds for handshake_ended below.
    conn = create_connection(hd, *d.from, from, validated ? &odcid : nullptr);
    if (!conn) {
      handshake_ended(from);
      return;
    }
    pending.push_back(std::make_shared<Connection>(conn));
    // Wakes coroutines waiting in accept(). They resume on this strand, so not before this
    // function has returned.
    notifier.notify_all();
    deliver(conn, d);
  }

  // Answers an Initial with a Retry and keeps no state for the client: the token carries what
  // on_datagram needs later. On any failure nothing is sent, and the client's own retransmission
  // brings the next try.
  void send_retry(const ngtcp2_pkt_hd& hd, const SocketAddress& to) {
    ngtcp2_cid scid{};
    // The client must use this ID as the destination of its next Initial, where verification
    // compares it with the one bound into the token.
    scid.datalen = kScidLen;
    if (gnutls_rnd(GNUTLS_RND_NONCE, scid.data, scid.datalen) != 0) return;
    std::array<std::uint8_t, NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN> token{};
    const auto tokenlen = ngtcp2_crypto_generate_retry_token(
        token.data(), token_secret.data(), token_secret.size(), hd.version, to.get(),
        static_cast<ngtcp2_socklen>(to.len), &scid, &hd.dcid, quic_now());
    if (tokenlen < 0) return;
    std::array<std::uint8_t, kMaxPacket> buf{};
    const auto n = ngtcp2_crypto_write_retry(buf.data(), buf.size(), hd.version, &hd.scid, &scid, &hd.dcid,
                                             token.data(), static_cast<std::size_t>(tokenlen));
    if (n <= 0) return;
    // Segment size equals the whole length, so it leaves as a single datagram.
    socket->send(to.get(), to.len, std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)),
                 static_cast<std::size_t>(n));
    std::lock_guard lock(mu);
    ++stats.retries_sent;
  }

  // Builds and registers a server connection, or returns null. Before the final lines
  // handshake_counted is not set here, so after a null the caller must release the gate's slot.
  std::shared_ptr<ConnectionImpl> create_connection(const ngtcp2_pkt_hd& hd, const SocketAddress& from,
                                                    const asio::ip::address& from_ip, const ngtcp2_cid* odcid) {
    // A strand of its own: the handshake's cryptography and everything after
    // it run beside other connections.
    const auto& executors = options.connection_executors;
    // Round robin: with three executors, connections 0, 1, 2, 3 land on 0, 1, 2, 0. Without a list
    // the endpoint's inner executor is used, so the new strand is not nested in the endpoint's
    // own.
    auto inner = executors.empty() ? strand.get_inner_executor() : executors[next_executor++ % executors.size()];
    auto c = std::make_shared<ConnectionImpl>(asio::make_strand(inner), socket);
    c->is_server = true;
    c->endpoint = std::weak_ptr<EndpointLink>(shared_from_this());
    c->server_cred = options.credentials;
    c->alpn = options.alpn;
    c->local_addr = local_addr;
    c->remote_addr = from;

    ngtcp2_cid scid{};
    scid.datalen = kScidLen;
    if (gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen) != 0) return nullptr;
    ngtcp2_settings settings;
    ngtcp2_transport_params params;
    transport_defaults(settings, params, options.idle_timeout);
    params.initial_max_streams_bidi = 0;  // only the server opens the stream
    // The client checks this ID, and retry_scid after a Retry, against what it saw on the wire and
    // gives up on a mismatch.
    params.original_dcid = hd.dcid;
    if (odcid != nullptr) {
      // The client came back with our Retry token: its first Initial's DCID
      // travelled in the token, and the DCID it uses now is our Retry's SCID.
      params.original_dcid = *odcid;
      params.retry_scid = hd.dcid;
      params.retry_scid_present = 1;
      settings.token = hd.token;
    }
    auto path = c->path_to(from);
    // ngtcp2 gets a raw pointer to the connection as user data, so the ngtcp2 object must not be
    // used after c is gone.
    if (ngtcp2_conn_server_new(&c->conn, &hd.scid, &scid, &path, hd.version, &ConnectionImpl::server_callbacks(),
                               &settings, &params, nullptr, c.get()) != 0) {
      c->conn = nullptr;
      return nullptr;
    }
    if (!setup_session(*c, true, options.alpn)) return nullptr;
    // Until it has our reply the client keeps sending to the ID it chose, then switches to ours.
    // Both must lead here, or a repeated Initial would open a second connection.
    for (const auto& key : {cid_key(hd.dcid.data, hd.dcid.datalen), cid_key(scid.data, scid.datalen)}) {
      c->cids.push_back(key);
      register_cid(key, c);
    }
    // From here on the connection gives its handshake slot back itself.
    c->handshake_from = from_ip;
    c->handshake_counted = true;
    return c;
  }

  // Must run on the endpoint's strand. The flags are set before the wake-up, so a waiting accept()
  // sees them and returns null.
  void stop() {
    accepting = false;
    stopped = true;
    // Connections may still be sending on the socket from their strands: it
    // closes once the last of them is gone. Receiving ends here.
    std::error_code ec;
    socket->socket().cancel(ec);
    // Drops connections that nobody accepted.
    pending.clear();
    notifier.notify_all();
  }
};

Endpoint::Endpoint(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Only posts the stop: the handle may be destroyed on another thread, and the captured pointer
// keeps Impl alive until the handler has run.
Endpoint::~Endpoint() {
  asio::post(impl_->strand, [impl = impl_] { impl->stop(); });
}

// Checks the options before opening a socket, and fills the token key before the receive loop can
// read it.
core::Result<std::shared_ptr<Endpoint>> Endpoint::bind(const asio::any_io_executor& ex,
                                                        const asio::ip::udp::endpoint& addr,
                                                        ServerOptions options) {
  if (!options.credentials) return core::Error("credenziali TLS mancanti");
  if (auto st = check_limits(options.limits); !st) return std::move(st).error();
  auto sock = UdpSocket::bind(ex, addr);
  if (!sock) return std::move(sock).error();
  auto impl = std::make_shared<Impl>(asio::make_strand(ex), std::move(*sock), std::move(options));
  if (gnutls_rnd(GNUTLS_RND_KEY, impl->token_secret.data(), impl->token_secret.size()) != 0) {
    return core::Error("generatore casuale non disponibile");
  }
  asio::co_spawn(impl->strand, impl->receive_loop(), asio::detached);
  return std::make_shared<Endpoint>(impl);
}

const Executor& Endpoint::executor() const { return impl_->strand; }

// Fixed at construction, so it needs neither lock nor strand.
asio::ip::udp::endpoint Endpoint::local_endpoint() const { return impl_->local_addr.endpoint(); }

// Touches the queue without a lock, so it must run on executor(). After close() it still hands out
// queued connections and returns null only when none is left.
asio::awaitable<ConnectionPtr> Endpoint::accept() {
  for (;;) {
    if (!impl_->pending.empty()) {
      auto c = std::move(impl_->pending.front());
      impl_->pending.pop_front();
      co_return c;
    }
    if (!impl_->accepting) co_return nullptr;
    // Loops after waking, because another waiter may have taken the connection first.
    co_await impl_->notifier.wait({});
  }
}

// Ends admission only: the loop goes on receiving for existing connections until the Endpoint is
// destroyed.
void Endpoint::close() {
  asio::post(impl_->strand, [impl = impl_] {
    impl->accepting = false;
    impl->notifier.notify_all();
  });
}

// Copies the counters under the lock, so it may be called from any thread. The handshake count is
// read from the gate at that moment.
EndpointStats Endpoint::stats() const {
  std::lock_guard lock(impl_->mu);
  EndpointStats out = impl_->stats;
  out.handshakes_in_progress = impl_->gate.in_progress();
  return out;
}

// ---- client -----------------------------------------------------------------

namespace {

asio::awaitable<void> client_receive_loop(std::shared_ptr<ConnectionImpl> c) {
  BatchReceiver rx(kClientSlots);
  bool any = false;
  // read_packet stands first on purpose: with `any || read_packet(...)` every packet after the
  // first true result would be skipped.
  auto on_datagram = [&](const Datagram& d) { any = c->read_packet(d.bytes, *d.from) || any; };
  // Runs once per round. One true result from read_packet is enough to choose
  // answer_after_wakeups, and the flag starts afresh for the next round.
  auto answer = [&] {
    if (any) {
      c->answer_after_wakeups();
    } else {
      c->notify();
    }
    any = false;
  };
  while (!c->closed) {
    const auto ec = co_await c->socket->wait_readable();
    if (c->closed || ec == asio::error::operation_aborted || !c->socket->socket().is_open()) break;
    co_await drain_socket(c->strand, *c->socket, rx, on_datagram, answer);
  }
}

}  // namespace

// Returns before the handshake has finished: errors here concern only local setup, while the
// network exchange runs later on the connection's strand.
core::Result<ConnectionPtr> connect(const asio::any_io_executor& ex, const asio::ip::udp::endpoint& remote,
                                    ClientOptions options) {
  if (!options.verify) return core::Error("nessuna verifica del certificato del server");
  auto sock = UdpSocket::connect(ex, remote, options.local_address);
  if (!sock) return std::move(sock).error();
  auto strand = asio::make_strand(ex);
  auto c = std::make_shared<ConnectionImpl>(strand, *sock);
  c->local_addr = SocketAddress::from((*sock)->local_endpoint());
  c->remote_addr = SocketAddress::from(remote);
  c->alpn = options.alpn;
  c->verify = std::move(options.verify);

  if (int rv = gnutls_certificate_allocate_credentials(&c->client_cred); rv < 0) {
    c->client_cred = nullptr;
    return tls_error("allocate_credentials", rv);
  }
  // gnutls takes a plain function pointer, so the lambda captures nothing and finds the connection
  // through the pointer setup_session stored in the session. A non-zero return aborts the
  // handshake.
  gnutls_certificate_set_verify_function(c->client_cred, [](gnutls_session_t session) -> int {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    auto* self = static_cast<ConnectionImpl*>(ref->user_data);
    unsigned count = 0;
    const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
    if (certs == nullptr || count == 0 ||
        !self->verify(std::span<const std::uint8_t>(certs[0].data, certs[0].size))) {
      self->failure = core::Error("certificato del server non riconosciuto");
      return -1;
    }
    return 0;
  });

  ngtcp2_cid dcid{};
  ngtcp2_cid scid{};
  // QUIC requires a client's first destination ID to be unpredictable and at least 8 bytes long;
  // version 1 allows up to 20.
  dcid.datalen = 18;
  scid.datalen = kScidLen;
  if (gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen) != 0 ||
      gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen) != 0) {
    return core::Error("generatore casuale non disponibile");
  }
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  transport_defaults(settings, params, options.idle_timeout);
  params.initial_max_streams_bidi = 1;  // the server's one stream
  auto path = c->path_to(c->remote_addr);
  if (int rv = ngtcp2_conn_client_new(&c->conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1,
                                      &ConnectionImpl::client_callbacks(), &settings, &params, nullptr, c.get());
      rv != 0) {
    c->conn = nullptr;
    return core::Error(ngtcp2_strerror(rv));
  }
  if (auto st = setup_session(*c, false, options.alpn); !st) return std::move(st).error();
  gnutls_server_name_set(c->session, GNUTLS_NAME_DNS, options.server_name.data(), options.server_name.size());

  asio::co_spawn(strand, client_receive_loop(c), asio::detached);
  // Sends the first Initial. It is posted because connect() may run on any thread, while the
  // connection is worked on its strand.
  asio::post(strand, [c] { c->write_packets(); });
  return std::make_shared<Connection>(c);
}

// Takes a numeric address and port, with no name lookup. The last colon separates them, so
// "[::1]:4433" gives host "[::1]", stripped to "::1", and port 4433.
core::Result<asio::ip::udp::endpoint> parse_endpoint(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return core::Error::format("indirizzo senza porta: {}", text);
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  auto [ptr, err] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The whole text must be digits: "4433x" stops early and is refused, an empty port is a parse
  // error, and 70000 fits the unsigned but not a port.
  if (err != std::errc() || ptr != port_text.data() + port_text.size() || port > 65535) {
    return core::Error::format("porta non valida: {}", text);
  }
  std::error_code ec;
  auto addr = asio::ip::make_address(std::string(host), ec);
  if (ec) return core::Error::format("indirizzo non valido: {}", text);
  return asio::ip::udp::endpoint(addr, static_cast<unsigned short>(port));
}

}  // namespace quarn::quic
