#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <unordered_map>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/socket_base.hpp>
#include <asio/use_awaitable.hpp>
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "connection_impl.hpp"

namespace quarn::quic {
namespace {

constexpr std::size_t kMaxDatagram = 65536;
// Datagrams taken from the socket per wake-up before answering.
constexpr int kDrainBatch = 64;

void transport_defaults(ngtcp2_settings& settings, ngtcp2_transport_params& params,
                        std::chrono::milliseconds idle_timeout) {
  ngtcp2_settings_default(&settings);
  settings.initial_ts = quic_now();
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = 1u << 20;
  params.initial_max_stream_data_bidi_remote = 1u << 20;
  params.initial_max_data = 4u << 20;
  params.initial_max_streams_uni = 0;
  params.max_idle_timeout = static_cast<ngtcp2_duration>(idle_timeout.count()) * NGTCP2_MILLISECONDS;
}

std::shared_ptr<asio::ip::udp::socket> open_socket(const asio::any_io_executor& ex, asio::ip::udp protocol,
                                                   std::error_code& ec) {
  auto sock = std::make_shared<asio::ip::udp::socket>(ex);
  sock->open(protocol, ec);
  if (ec) return nullptr;
  sock->set_option(asio::socket_base::receive_buffer_size(4 << 20), ec);
  sock->set_option(asio::socket_base::send_buffer_size(4 << 20), ec);
  ec.clear();
  sock->non_blocking(true, ec);
  return sock;
}

core::Status setup_session(ConnectionImpl& c, bool server, const std::string& alpn) {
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
  gnutls_session_set_ptr(c.session, &c.ref);
  auto cred = server ? c.server_cred->cred : c.client_cred;
  if (rv = gnutls_credentials_set(c.session, GNUTLS_CRD_CERTIFICATE, cred); rv < 0) {
    return tls_error("credentials_set", rv);
  }
  gnutls_datum_t proto{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                       static_cast<unsigned>(alpn.size())};
  if (rv = gnutls_alpn_set_protocols(c.session, &proto, 1, GNUTLS_ALPN_MANDATORY); rv < 0) {
    return tls_error("alpn", rv);
  }
  ngtcp2_conn_set_tls_native_handle(c.conn, c.session);
  return core::ok();
}

}  // namespace

struct Endpoint::Impl : EndpointLink, std::enable_shared_from_this<Endpoint::Impl> {
  Impl(Executor ex, std::shared_ptr<asio::ip::udp::socket> sock, ServerOptions opts)
      : strand(ex), socket(std::move(sock)), options(std::move(opts)), notifier(ex) {}

  Executor strand;
  std::shared_ptr<asio::ip::udp::socket> socket;
  ServerOptions options;
  Notifier notifier;
  std::unordered_map<std::string, std::shared_ptr<ConnectionImpl>> by_cid;
  std::deque<ConnectionPtr> pending;
  bool accepting = true;

  void register_cid(const std::string& key, const std::shared_ptr<ConnectionImpl>& conn) override {
    by_cid[key] = conn;
  }
  void unregister_cid(const std::string& key) override { by_cid.erase(key); }

  asio::awaitable<void> receive_loop() {
    auto self = shared_from_this();
    std::vector<std::uint8_t> buf(kMaxDatagram);
    asio::ip::udp::endpoint from;
    for (;;) {
      std::error_code ec;
      std::size_t n = co_await socket->async_receive_from(asio::buffer(buf), from,
                                                          asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (ec == asio::error::operation_aborted || !socket->is_open()) break;
        continue;
      }
      // Take everything already queued on the socket, then answer once per connection.
      std::vector<std::shared_ptr<ConnectionImpl>> touched;
      for (int k = 0; k < kDrainBatch; ++k) {
        if (auto c = on_datagram(buf.data(), n, from)) {
          if (std::find(touched.begin(), touched.end(), c) == touched.end()) touched.push_back(std::move(c));
        }
        n = socket->receive_from(asio::buffer(buf), from, 0, ec);
        if (ec) break;
      }
      for (auto& c : touched) c->write_packets();
    }
  }

  std::shared_ptr<ConnectionImpl> on_datagram(const std::uint8_t* data, std::size_t len,
                                              const asio::ip::udp::endpoint& from) {
    ngtcp2_version_cid vc{};
    if (ngtcp2_pkt_decode_version_cid(&vc, data, len, kScidLen) != 0) return nullptr;
    auto it = by_cid.find(cid_key(vc.dcid, vc.dcidlen));
    if (it != by_cid.end()) {
      auto conn = it->second;  // keep alive while it may unregister itself
      conn->remote_ep = from;
      return conn->read_packet(data, len) ? conn : nullptr;
    }
    if (!accepting) return nullptr;
    ngtcp2_pkt_hd hd{};
    if (ngtcp2_accept(&hd, data, len) != 0) return nullptr;
    auto conn = create_connection(hd, from);
    if (!conn) return nullptr;
    pending.push_back(std::make_shared<Connection>(conn));
    notifier.notify_all();
    return conn->read_packet(data, len) ? conn : nullptr;
  }

  std::shared_ptr<ConnectionImpl> create_connection(const ngtcp2_pkt_hd& hd, const asio::ip::udp::endpoint& from) {
    auto c = std::make_shared<ConnectionImpl>(strand, socket);
    c->is_server = true;
    c->endpoint = std::weak_ptr<EndpointLink>(shared_from_this());
    c->server_cred = options.credentials;
    c->alpn = options.alpn;
    std::error_code ec;
    c->local_ep = socket->local_endpoint(ec);
    c->remote_ep = from;

    ngtcp2_cid scid{};
    scid.datalen = kScidLen;
    if (gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen) != 0) return nullptr;
    ngtcp2_settings settings;
    ngtcp2_transport_params params;
    transport_defaults(settings, params, options.idle_timeout);
    params.initial_max_streams_bidi = 0;  // only the server opens the stream
    params.original_dcid = hd.dcid;
    auto path = c->path();
    if (ngtcp2_conn_server_new(&c->conn, &hd.scid, &scid, &path, hd.version, &ConnectionImpl::server_callbacks(),
                               &settings, &params, nullptr, c.get()) != 0) {
      c->conn = nullptr;
      return nullptr;
    }
    if (!setup_session(*c, true, options.alpn)) return nullptr;
    for (const auto& key : {cid_key(hd.dcid.data, hd.dcid.datalen), cid_key(scid.data, scid.datalen)}) {
      c->cids.push_back(key);
      register_cid(key, c);
    }
    return c;
  }
};

Endpoint::Endpoint(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Endpoint::~Endpoint() {
  asio::post(impl_->strand, [impl = impl_] {
    impl->accepting = false;
    std::error_code ec;
    impl->socket->close(ec);
    impl->pending.clear();
    impl->notifier.notify_all();
  });
}

core::Result<std::shared_ptr<Endpoint>> Endpoint::bind(const asio::any_io_executor& ex,
                                                        const asio::ip::udp::endpoint& addr,
                                                        ServerOptions options) {
  if (!options.credentials) return core::Error("credenziali TLS mancanti");
  std::error_code ec;
  auto sock = open_socket(ex, addr.protocol(), ec);
  if (!ec) sock->bind(addr, ec);
  if (ec) return core::Error(ec.message());
  auto impl = std::make_shared<Impl>(asio::make_strand(ex), std::move(sock), std::move(options));
  asio::co_spawn(impl->strand, impl->receive_loop(), asio::detached);
  return std::make_shared<Endpoint>(impl);
}

const Executor& Endpoint::executor() const { return impl_->strand; }

asio::ip::udp::endpoint Endpoint::local_endpoint() const {
  std::error_code ec;
  return impl_->socket->local_endpoint(ec);
}

asio::awaitable<ConnectionPtr> Endpoint::accept() {
  for (;;) {
    if (!impl_->pending.empty()) {
      auto c = std::move(impl_->pending.front());
      impl_->pending.pop_front();
      co_return c;
    }
    if (!impl_->accepting) co_return nullptr;
    co_await impl_->notifier.wait({});
  }
}

void Endpoint::close() {
  asio::post(impl_->strand, [impl = impl_] {
    impl->accepting = false;
    impl->notifier.notify_all();
  });
}

// ---- client -----------------------------------------------------------------

namespace {

asio::awaitable<void> client_receive_loop(std::shared_ptr<ConnectionImpl> c) {
  std::vector<std::uint8_t> buf(kMaxDatagram);
  asio::ip::udp::endpoint from;
  while (!c->closed) {
    std::error_code ec;
    std::size_t n = co_await c->socket->async_receive_from(asio::buffer(buf), from,
                                                           asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted || !c->socket->is_open()) break;
      continue;
    }
    bool any = false;
    for (int k = 0; k < kDrainBatch && !c->closed; ++k) {
      if (from == c->remote_ep) any = c->read_packet(buf.data(), n) || any;
      n = c->socket->receive_from(asio::buffer(buf), from, 0, ec);
      if (ec) break;
    }
    if (any) c->write_packets();
  }
}

}  // namespace

core::Result<ConnectionPtr> connect(const asio::any_io_executor& ex, const asio::ip::udp::endpoint& remote,
                                    ClientOptions options) {
  if (!options.verify) return core::Error("nessuna verifica del certificato del server");
  std::error_code ec;
  auto sock = open_socket(ex, remote.protocol(), ec);
  if (!ec) sock->connect(remote, ec);
  if (ec) return core::Error(ec.message());
  auto strand = asio::make_strand(ex);
  auto c = std::make_shared<ConnectionImpl>(strand, sock);
  c->local_ep = sock->local_endpoint(ec);
  if (ec) return core::Error(ec.message());
  c->remote_ep = remote;
  c->alpn = options.alpn;
  c->verify = std::move(options.verify);

  if (int rv = gnutls_certificate_allocate_credentials(&c->client_cred); rv < 0) {
    c->client_cred = nullptr;
    return tls_error("allocate_credentials", rv);
  }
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
  auto path = c->path();
  if (int rv = ngtcp2_conn_client_new(&c->conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1,
                                      &ConnectionImpl::client_callbacks(), &settings, &params, nullptr, c.get());
      rv != 0) {
    c->conn = nullptr;
    return core::Error(ngtcp2_strerror(rv));
  }
  if (auto st = setup_session(*c, false, options.alpn); !st) return std::move(st).error();
  gnutls_server_name_set(c->session, GNUTLS_NAME_DNS, options.server_name.data(), options.server_name.size());

  asio::co_spawn(strand, client_receive_loop(c), asio::detached);
  asio::post(strand, [c] { c->write_packets(); });
  return std::make_shared<Connection>(c);
}

core::Result<asio::ip::udp::endpoint> parse_endpoint(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return core::Error::format("indirizzo senza porta: {}", text);
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  auto [ptr, err] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (err != std::errc() || ptr != port_text.data() + port_text.size() || port > 65535) {
    return core::Error::format("porta non valida: {}", text);
  }
  std::error_code ec;
  auto addr = asio::ip::make_address(std::string(host), ec);
  if (ec) return core::Error::format("indirizzo non valido: {}", text);
  return asio::ip::udp::endpoint(addr, static_cast<unsigned short>(port));
}

}  // namespace quarn::quic
