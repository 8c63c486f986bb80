#include "net/net_thread.hpp"

#include <deque>
#include <limits>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "quarn/core/log.hpp"
#include "quarn/core/serial/codec.hpp"
#include "quarn/protocol/balance/json.hpp"
#include "quarn/protocol/framing.hpp"
#include "quarn/server/framing.hpp"

namespace quarn::net {

namespace {

using quic::ConnectionPtr;
using S = protocol::ServerMsg;

auto logger() { return core::log("net"); }

// Closes the connection when the time runs out before cancel(); whatever
// awaits it then fails, and `fired` tells why.
class Deadline {
 public:
  Deadline(const ConnectionPtr& conn, std::chrono::steady_clock::duration limit)
      : timer_(std::make_shared<asio::steady_timer>(conn->executor(), limit)), fired_(std::make_shared<bool>(false)) {
    asio::co_spawn(
        conn->executor(),
        [](std::shared_ptr<asio::steady_timer> t, std::shared_ptr<bool> fired,
           std::weak_ptr<quic::Connection> weak) -> asio::awaitable<void> {
          auto [ec] = co_await t->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
          if (ec) co_return;
          *fired = true;
          if (auto c = weak.lock()) c->close(0, "tempo scaduto");
        }(timer_, fired_, conn),
        asio::detached);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() { cancel(); }
  void cancel() { timer_->cancel(); }
  bool fired() const { return *fired_; }

 private:
  std::shared_ptr<asio::steady_timer> timer_;
  std::shared_ptr<bool> fired_;
};

// The step text of a frame-read failure: "read len", "read body" or the size refusal.
std::string frame_error_text(const core::Error& e) {
  return e.contexts().empty() ? e.message() : e.contexts().back();
}

struct SessionShared {
  bool stopped = false;  // the session has ended: the reader pushes nothing more
  bool reader_ended = false;
  bool kicked = false;
};

asio::awaitable<void> read_session(ConnectionPtr conn, std::shared_ptr<SessionShared> shared, EventSender events,
                                   CommandReceiver commands) {
  for (;;) {
    auto body = co_await server::read_frame(*conn);
    if (shared->stopped) break;
    if (!body) {
      shared->reader_ended = true;
      commands.wake();
      break;
    }
    auto msg = protocol::decode_server_message(*body);
    if (!msg) {
      core::tagged("net", "messaggio non riconosciuto ({} byte): {}", body->size(), msg.error().what());
      continue;
    }
    if (auto* kick = std::get_if<S::Kicked>(&msg->value)) {
      // The kick's reason is the session's last word: nothing follows it.
      events.push({NetEvent::Disconnected{"espulso: " + kick->text}});
      shared->kicked = true;
      shared->reader_ended = true;
      commands.wake();
      break;
    }
    if (auto* balance = std::get_if<S::BalanceJson>(&msg->value)) {
      protocol::balance::receive_server_balance(balance->text);
      continue;
    }
    if (auto e = event_of(std::move(*msg))) events.push(std::move(*e));
  }
}

// The live session: frames in (read_session), commands out, until one ends it.
asio::awaitable<std::optional<std::string>> live_session(ConnectionPtr conn, EventSender events,
                                                         CommandReceiver commands, NetThreadOptions o) {
  auto shared = std::make_shared<SessionShared>();
  asio::co_spawn(conn->executor(), read_session(conn, shared, events, commands), asio::detached);
  auto end = [&](std::optional<std::string> text) -> std::optional<std::string> {
    shared->stopped = true;
    conn->close(0, "");
    return text;
  };
  for (;;) {
    if (shared->reader_ended) co_return end(shared->kicked ? std::nullopt : std::optional<std::string>("stream chiuso"));
    auto cmd = commands.try_recv();
    const bool leaving = !cmd && commands.closed();
    if (!cmd && !leaving) {
      co_await commands.wait();
      continue;
    }
    if (leaving || std::holds_alternative<NetCommand::Disconnect>(cmd->value)) {
      shared->stopped = true;
      if (auto frame = protocol::encode_client_message(protocol::ClientMsg::Leave{})) {
        if (co_await conn->write(std::move(*frame), o.write_timeout)) {
          co_await conn->flush(std::chrono::seconds(1));
        }
      }
      events.push({NetEvent::Disconnected{"chiuso"}});
      co_return end(std::nullopt);
    }
    if (auto* send = std::get_if<NetCommand::Send>(&cmd->value)) {
      auto frame = protocol::encode_client_message(send->msg);
      if (!frame) co_return end(frame.error().what());
      if (auto st = co_await conn->write(std::move(*frame), o.write_timeout); !st) co_return end(st.error().what());
    }
    // Connect and Ping while a session runs: dropped.
  }
}

asio::awaitable<std::optional<std::string>> session_body(NetCommand::Connect cmd, ConnectionPtr conn,
                                                         protocol::Identity identity, EventSender events,
                                                         CommandReceiver commands, NetThreadOptions o) {
  {
    Deadline d(conn, o.quic_handshake);
    if (!co_await conn->handshake()) co_return "handshake QUIC";
  }
  std::optional<protocol::HandshakeReply> reply;
  {
    Deadline d(conn, o.game_handshake);
    auto fail = [&](std::string text) -> std::optional<std::string> {
      conn->close(0, "");
      return d.fired() ? std::string(kHandshakeTimedOut) : text;
    };
    if (!co_await conn->accept_stream()) co_return fail("accept bi-stream");
    auto challenge_body = co_await server::read_frame(*conn);
    if (!challenge_body) co_return fail(frame_error_text(challenge_body.error()));
    auto challenge = core::serial::decode<protocol::Challenge>(*challenge_body);
    if (!challenge) co_return fail(challenge.error().what());
    const auto hello = protocol::make_hello(identity, *challenge, cmd.name, cmd.password, cmd.spectate, cmd.token);
    auto frame = protocol::encode_framed(hello);
    if (!frame) co_return fail(frame.error().what());
    if (auto st = co_await conn->write(std::move(*frame), o.write_timeout); !st) co_return fail(st.error().what());
    auto reply_body = co_await server::read_frame(*conn);
    if (!reply_body) co_return fail(frame_error_text(reply_body.error()));
    auto decoded = core::serial::decode<protocol::HandshakeReply>(*reply_body);
    if (!decoded) co_return fail(decoded.error().what());
    reply = std::move(*decoded);
  }
  if (auto* refused = std::get_if<protocol::RejectReason>(&reply->value)) {
    events.push({NetEvent::Rejected{protocol::reject_reason_text(*refused)}});
    conn->close(0, "");
    co_return std::nullopt;
  }
  events.push({NetEvent::Welcome{std::get<protocol::Welcome>(reply->value)}});
  co_return co_await live_session(conn, events, commands, o);
}

bool accept_any_certificate(std::span<const std::uint8_t>) { return true; }

// Pings waiting for a slot, and how many run.
struct PingQueue {
  std::deque<SocketAddr> waiting;
  unsigned in_flight = 0;
};

asio::awaitable<void> ping_once(SocketAddr addr, EventSender events, NetThreadOptions o) {
  const auto start = std::chrono::steady_clock::now();
  quic::ClientOptions opts;
  opts.verify = accept_any_certificate;
  opts.idle_timeout = o.ping_timeout;
  auto c = quic::connect(co_await asio::this_coro::executor, addr, opts);
  if (!c) co_return;
  ConnectionPtr conn = *c;
  const bool done = co_await asio::co_spawn(
      conn->executor(),
      [](ConnectionPtr conn, std::chrono::milliseconds limit) -> asio::awaitable<bool> {
        Deadline d(conn, limit);
        const bool ok = static_cast<bool>(co_await conn->handshake()) && !d.fired();
        conn->close(0, "ping");
        co_return ok;
      }(conn, o.ping_timeout),
      asio::use_awaitable);
  if (done) events.push({NetEvent::PingResult{addr, whole_millis(std::chrono::steady_clock::now() - start)}});
}

void start_pings(const std::shared_ptr<PingQueue>& q, asio::io_context& io, const EventSender& events,
                 const NetThreadOptions& o) {
  while (q->in_flight < o.max_pings_in_flight && !q->waiting.empty()) {
    const SocketAddr addr = q->waiting.front();
    q->waiting.pop_front();
    ++q->in_flight;
    asio::co_spawn(io, ping_once(addr, events, o), [q, &io, events, o](std::exception_ptr) {
      --q->in_flight;
      start_pings(q, io, events, o);
    });
  }
}

}  // namespace

std::uint32_t whole_millis(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms <= 0) return 0;
  if (static_cast<std::uint64_t>(ms) > std::numeric_limits<std::uint32_t>::max()) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(ms);
}

asio::awaitable<std::optional<std::string>> run_server_session(NetCommand::Connect connect,
                                                               const protocol::Identity& identity,
                                                               EventSender events, CommandReceiver commands,
                                                               NetThreadOptions options) {
  quic::ClientOptions opts;
  opts.verify = connect.server_cert ? quic::pin_certificate(*connect.server_cert) : accept_any_certificate;
  opts.idle_timeout = options.idle_timeout;
  auto conn = quic::connect(commands.io().get_executor(), connect.addr, opts);
  if (!conn) co_return "connect";
  ConnectionPtr c = *conn;
  co_return co_await asio::co_spawn(c->executor(),
                                    session_body(std::move(connect), c, identity, events, commands, options),
                                    asio::use_awaitable);
}

asio::awaitable<void> run_client_connections(EventSender events, CommandReceiver commands,
                                             protocol::Identity identity, NetThreadOptions options) {
  auto pings = std::make_shared<PingQueue>();
  for (;;) {
    auto cmd = co_await commands.recv();
    if (!cmd) co_return;
    if (auto* connect = std::get_if<NetCommand::Connect>(&cmd->value)) {
      auto error = co_await run_server_session(std::move(*connect), identity, events, commands, options);
      if (error) events.push({NetEvent::Disconnected{std::move(*error)}});
    } else if (auto* ping = std::get_if<NetCommand::Ping>(&cmd->value)) {
      for (const SocketAddr& a : ping->addrs) {
        if (pings->waiting.size() >= options.max_waiting_pings) break;
        pings->waiting.push_back(a);
      }
      start_pings(pings, commands.io(), events, options);
    }
    // Send and Disconnect without a session: dropped.
  }
}

void run_net_runtime(EventSender events, CommandReceiver commands, protocol::Identity identity,
                     NetThreadOptions options) {
  asio::io_context& io = commands.io();
  asio::co_spawn(io, run_client_connections(events, commands, std::move(identity), options), asio::detached);
  try {
    io.run();
  } catch (const std::exception& e) {
    logger()->error("net runtime: {}", e.what());
  }
  commands.mark_thread_ended();
}

}  // namespace quarn::net
