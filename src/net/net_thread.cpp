/*
 * Runs the client's side of the network on one event loop in its own thread.
 * run_client_connections takes commands in turn; a Connect leads through run_server_session and
 * session_body to live_session, which then reads the same command queue until the session ends. A
 * session coroutine returns the text of its end, or nothing when it has already pushed the closing
 * event, so the world gets one ending per attempt. Pings run beside the session in their own
 * coroutines. Flags shared between coroutines are plain values, because a single thread runs the
 * loop.
 */
#include "net/net_thread.hpp"

#include <deque>
#include <limits>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "net/detached_thread.hpp"
#include "net/server_input.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/log_limit.hpp"
#include "quarn/core/serial/codec.hpp"
#include "quarn/core/shown_text.hpp"
#include "quarn/protocol/balance/json.hpp"
#include "quarn/protocol/framing.hpp"
#include "quarn/server/framing.hpp"

// GCC 12 and coroutines: it takes asio's coroutine frame allocator (its
// recycling operator new and sized operator delete, a matching pair) for a
// mismatch once some coroutines below are inlined, a false positive; and it
// destroys a coroutine argument twice when the argument is a temporary made by
// a conversion, so every coroutine here is called with values of its
// parameters' own types.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace quarn::net {

namespace {

using quic::ConnectionPtr;
using S = protocol::ServerMsg;

auto logger() { return core::log("net"); }

// A peer's text in a log line: cleaned and cut to this many characters.
constexpr std::size_t kLoggedTextScalars = 200;

// Holds the timer and the flag by shared pointer, as it may outlive its Deadline. The connection
// is held weakly, so a pending time limit does not keep it alive. The flag is set before the
// close, so that whoever the close wakes already finds the reason.
asio::awaitable<void> close_when_due(std::shared_ptr<asio::steady_timer> timer, std::shared_ptr<bool> fired,
                                     std::weak_ptr<quic::Connection> weak) {
  auto [ec] = co_await timer->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  // An error means the timer was cancelled: the step finished in time.
  if (ec) co_return;
  *fired = true;
  if (auto c = weak.lock()) c->close(0, "tempo scaduto");
}

// Closes the connection when the time runs out before cancel(); whatever
// awaits it then fails, and `fired` tells why.
class Deadline {
 public:
  Deadline(const ConnectionPtr& conn, std::chrono::steady_clock::duration limit)
      : timer_(std::make_shared<asio::steady_timer>(conn->executor(), limit)), fired_(std::make_shared<bool>(false)) {
    std::weak_ptr<quic::Connection> weak = conn;  // a parameter of its own type (see the GCC note above)
    asio::co_spawn(conn->executor(), close_when_due(timer_, fired_, weak), asio::detached);
  }
  // Two copies would share one timer, and the first to be destroyed would cancel the limit of the
  // other.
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

// Links the three coroutines of a live session: read_session and keep_alive set flags and wake the
// command wait, and live_session acts on them. `stopped` goes the other way and tells both to
// finish.
struct SessionShared {
  bool stopped = false;  // the session has ended: the reader pushes nothing more
  bool reader_ended = false;
  bool kicked = false;
  bool flooded = false;  // the event queue was full
  bool ping_due = false;
};

// Writes nothing itself: it marks a ping as due and wakes live_session, which remains the one
// writer of the stream, so frames cannot interleave.
asio::awaitable<void> keep_alive(std::shared_ptr<asio::steady_timer> timer, std::shared_ptr<SessionShared> shared,
                                 CommandReceiver commands, std::chrono::milliseconds period) {
  for (;;) {
    timer->expires_after(period);
    auto [ec] = co_await timer->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    // The second test covers a timer that had already expired when the session ended and so could
    // not be cancelled.
    if (ec || shared->stopped) co_return;
    shared->ping_due = true;
    commands.wake();
  }
}

asio::awaitable<void> read_session(ConnectionPtr conn, std::shared_ptr<SessionShared> shared, EventSender events,
                                   CommandReceiver commands) {
  // What the server makes the client log: a few lines at once, then one a
  // second, the count of those left out following.
  core::LogLimiter undecodable(5, 1.0), refused(5, 1.0);
  const std::string peer = format_socket_address(conn->remote_endpoint());
  for (;;) {
    auto body = co_await server::read_frame(*conn);
    // The session may have ended while this read was waiting; a frame that arrives afterwards must
    // not produce an event behind the final one.
    if (shared->stopped) break;
    if (!body) {
      shared->reader_ended = true;
      commands.wake();
      break;
    }
    auto msg = protocol::decode_server_message(*body);
    // The frame was read whole, so the stream is still in step and the next one can be read: a
    // message that does not decode costs only itself.
    if (!msg) {
      if (auto held = undecodable.admit(core::steady_seconds())) {
        logger()->warn("messaggio non riconosciuto del server {} ({} byte): {}{}", peer, body->size(),
                       core::shown_text(msg.error().what(), kLoggedTextScalars), core::left_out_note(*held));
      }
      continue;
    }
    if (!check_server_message(*msg)) {
      if (auto held = refused.admit(core::steady_seconds())) {
        logger()->warn("messaggio del server {} con un numero non finito ({} byte): scartato{}", peer, body->size(),
                       core::left_out_note(*held));
      }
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
    // Applied here on the network thread; the world gets no event for it.
    if (auto* balance = std::get_if<S::BalanceJson>(&msg->value)) {
      protocol::balance::receive_server_balance(balance->text);
      continue;
    }
    // `msg` is moved from, but the frame's size comes from `body`, which is untouched. An empty
    // result of event_of is not a failure, and reading goes on.
    if (auto e = event_of(std::move(*msg)); e && !events.push_message(std::move(*e), body->size())) {
      logger()->warn("il server {} manda più messaggi di quanti il gioco ne applichi: sessione chiusa", peer);
      shared->flooded = true;
      shared->reader_ended = true;
      commands.wake();
      break;
    }
  }
}

// The live session: frames in (read_session), commands out, until one ends it.
asio::awaitable<std::optional<std::string>> live_session(ConnectionPtr conn, EventSender events,
                                                         CommandReceiver commands, NetThreadOptions o) {
  // Shared ownership, because the reader and the ticker can still be waiting when this coroutine
  // returns.
  auto shared = std::make_shared<SessionShared>();
  auto ticker = std::make_shared<asio::steady_timer>(conn->executor());
  asio::co_spawn(conn->executor(), read_session(conn, shared, events, commands), asio::detached);
  asio::co_spawn(conn->executor(), keep_alive(ticker, shared, commands, o.keepalive), asio::detached);
  std::uint64_t pings = 0;
  // Every ending passes through here. Closing the connection makes the reader's pending read fail,
  // and cancelling the ticker ends keep_alive. The text becomes the Disconnected event in
  // run_client_connections; an empty one means that event was already pushed.
  auto end = [&](std::optional<std::string> text) -> std::optional<std::string> {
    shared->stopped = true;
    ticker->cancel();
    conn->close(0, "");
    return text;
  };
  for (;;) {
    // Looked at before any command, so nothing more is written once the reader has given up. After
    // a kick the text is empty, as read_session pushed the ending itself.
    if (shared->reader_ended) {
      if (shared->flooded) co_return end(std::string(kServerFlooding));
      co_return end(shared->kicked ? std::nullopt : std::optional<std::string>("stream chiuso"));
    }
    if (shared->ping_due) {
      shared->ping_due = false;
      auto frame = protocol::encode_client_message(protocol::ClientMsg::Ping{++pings});
      if (!frame) co_return end(frame.error().what());
      if (auto st = co_await conn->write(std::move(*frame), o.write_timeout); !st) co_return end(st.error().what());
      // Goes back to the top because the reader may have ended during the write.
      continue;
    }
    auto cmd = commands.try_recv();
    // True only when the queue is empty as well: commands pushed before the world dropped its end
    // are still carried out.
    const bool leaving = !cmd && commands.closed();
    if (!cmd && !leaving) {
      // Wake-ups coalesce and do not say what they were for, so the loop examines the flags and
      // the queue afresh after each.
      co_await commands.wait();
      continue;
    }
    if (leaving || std::holds_alternative<NetCommand::Disconnect>(cmd->value)) {
      std::string text = "chiuso";
      if (!leaving) {
        if (auto& reason = std::get<NetCommand::Disconnect>(cmd->value).reason) text = std::move(*reason);
      }
      // Set before the writes below, which suspend: frames arriving meanwhile are discarded, and
      // the Disconnected event stays the last of the session.
      shared->stopped = true;
      ticker->cancel();
      if (auto frame = protocol::encode_client_message(protocol::ClientMsg::Leave{})) {
        if (co_await conn->write(std::move(*frame), o.write_timeout)) {
          // Gives the Leave up to a second to go out before end() closes the connection. If its
          // write failed there is nothing to wait for.
          co_await conn->flush(std::chrono::seconds(1));
        }
      }
      events.push({NetEvent::Disconnected{std::move(text)}});
      co_return end(std::nullopt);
    }
    if (auto* send = std::get_if<NetCommand::Send>(&cmd->value)) {
      auto frame = protocol::encode_client_message(send->msg);
      if (!frame) {
        // Too large for the server to take: dropped here rather than ending the session there.
        logger()->warn("messaggio non inviato: {}", frame.error().what());
        continue;
      }
      if (auto st = co_await conn->write(std::move(*frame), o.write_timeout); !st) co_return end(st.error().what());
    }
    // Connect and Ping while a session runs: dropped.
  }
}

// The game handshake after the QUIC one: the stream, the challenge, the
// signed Hello and the server's reply; the failed step's text otherwise.
asio::awaitable<std::variant<protocol::HandshakeReply, std::string>> game_handshake(NetCommand::Connect cmd,
                                                                                    ConnectionPtr conn,
                                                                                    protocol::Identity identity,
                                                                                    NetThreadOptions o) {
  // The server opens the stream and speaks first. No step here has a read limit of its own: the
  // Deadline in session_body closes the connection, which makes the pending read fail.
  if (!co_await conn->accept_stream()) co_return std::string("accept bi-stream");
  auto challenge_body = co_await server::read_frame(*conn);
  if (!challenge_body) co_return frame_error_text(challenge_body.error());
  auto challenge = core::serial::decode<protocol::Challenge>(*challenge_body);
  if (!challenge) co_return challenge.error().what();
  const auto hello = protocol::make_hello(identity, *challenge, cmd.name, cmd.password, cmd.spectate, cmd.token);
  auto frame = protocol::encode_framed(hello);
  if (!frame) co_return frame.error().what();
  if (auto st = co_await conn->write(std::move(*frame), o.write_timeout); !st) co_return st.error().what();
  auto reply_body = co_await server::read_frame(*conn);
  if (!reply_body) co_return frame_error_text(reply_body.error());
  auto reply = core::serial::decode<protocol::HandshakeReply>(*reply_body);
  if (!reply) co_return reply.error().what();
  co_return std::move(*reply);
}

// Returns the text for a Disconnected event, or nothing when the ending was already reported, by a
// Rejected event here or inside live_session. Each Deadline lives in its own block, so its
// destructor cancels it before the next stage and the live session runs under neither.
asio::awaitable<std::optional<std::string>> session_body(NetCommand::Connect cmd, ConnectionPtr conn,
                                                         protocol::Identity identity, EventSender events,
                                                         CommandReceiver commands, NetThreadOptions o) {
  {
    Deadline d(conn, o.quic_handshake);
    if (!co_await conn->handshake()) co_return "handshake QUIC";
  }
  std::variant<protocol::HandshakeReply, std::string> outcome;
  {
    Deadline d(conn, o.game_handshake);
    outcome = co_await game_handshake(std::move(cmd), conn, identity, o);
    if (auto* error = std::get_if<std::string>(&outcome)) {
      conn->close(0, "");
      // A time-out surfaces as an ordinary failure of whichever step was waiting; the flag lets
      // the player be told the real cause.
      co_return d.fired() ? std::string(kHandshakeTimedOut) : std::move(*error);
    }
  }
  const auto& reply = std::get<protocol::HandshakeReply>(outcome);
  if (auto* refused = std::get_if<protocol::RejectReason>(&reply.value)) {
    events.push({NetEvent::Rejected{protocol::reject_reason_text(*refused)}});
    conn->close(0, "");
    co_return std::nullopt;
  }
  // Pushed before live_session starts the reader, so the world sees the Welcome ahead of the
  // forwarded messages.
  events.push({NetEvent::Welcome{std::get<protocol::Welcome>(reply.value)}});
  auto end = co_await live_session(conn, events, commands, o);
  co_return end;
}

bool accept_any_certificate(std::span<const std::uint8_t>) { return true; }

// Pings waiting for a slot, and how many run.
struct PingQueue {
  std::deque<SocketAddr> waiting;
  unsigned in_flight = 0;
};

// The QUIC handshake alone, within the time limit; the connection is closed either way.
asio::awaitable<bool> ping_handshake(ConnectionPtr conn, std::chrono::milliseconds limit) {
  Deadline d(conn, limit);
  // A handshake that completes after the limit has fired does not count as an answer.
  const bool ok = static_cast<bool>(co_await conn->handshake()) && !d.fired();
  conn->close(0, "ping");
  co_return ok;
}

// Measures the time from creating the connection to the end of its QUIC handshake. A server that
// cannot be reached or is too slow produces no event at all, so the world must not wait for one
// result per address.
asio::awaitable<void> ping_once(SocketAddr addr, EventSender events, NetThreadOptions o) {
  const auto start = std::chrono::steady_clock::now();
  quic::ClientOptions opts;
  opts.verify = accept_any_certificate;
  opts.idle_timeout = o.ping_timeout;
  auto c = quic::connect(co_await asio::this_coro::executor, addr, opts);
  if (!c) co_return;
  ConnectionPtr conn = *c;
  // The handshake runs on the connection's own executor, while this coroutine waits on the loop's.
  const bool done = co_await asio::co_spawn(conn->executor(), ping_handshake(conn, o.ping_timeout), asio::use_awaitable);
  if (done) events.push({NetEvent::PingResult{addr, whole_millis(std::chrono::steady_clock::now() - start)}});
}

// Fills the free slots, then keeps itself going: each finished ping releases its slot and calls
// this again. With a limit of 4 and 10 addresses, 4 start at once and the other 6 follow one by
// one as slots come free.
void start_pings(const std::shared_ptr<PingQueue>& q, asio::io_context& io, const EventSender& events,
                 const NetThreadOptions& o) {
  while (q->in_flight < o.max_pings_in_flight && !q->waiting.empty()) {
    const SocketAddr addr = q->waiting.front();
    q->waiting.pop_front();
    ++q->in_flight;
    // The handler runs after an exception too, so a failed ping cannot keep its slot. It holds the
    // queue by shared pointer, which keeps it alive until the last ping is done.
    asio::co_spawn(io, ping_once(addr, events, o), [q, &io, events, o](std::exception_ptr) {
      --q->in_flight;
      start_pings(q, io, events, o);
    });
  }
}

}  // namespace

std::uint32_t whole_millis(std::chrono::steady_clock::duration d) {
  // The cast drops the fraction: 23.9 ms gives 23, and 0.4 ms gives 0.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // Must precede the unsigned comparison below, where a negative count would turn into a huge one
  // and be reported as the maximum.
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
  // Reads the certificate out of `connect`, which is moved into session_body further down.
  opts.verify = connect.server_cert ? quic::pin_certificate(*connect.server_cert) : accept_any_certificate;
  opts.idle_timeout = options.idle_timeout;
  auto conn = quic::connect(commands.io().get_executor(), connect.addr, opts);
  if (!conn) co_return "connect";
  ConnectionPtr c = *conn;
  // The session runs on the connection's executor, and this coroutine resumes with its result.
  co_return co_await asio::co_spawn(c->executor(),
                                    session_body(std::move(connect), c, identity, events, commands, options),
                                    asio::use_awaitable);
}

// Handles one session at a time: while run_server_session is awaited this loop takes no commands,
// so live_session is then the queue's only reader.
asio::awaitable<void> run_client_connections(EventSender events, CommandReceiver commands,
                                             protocol::Identity identity, NetThreadOptions options) {
  auto pings = std::make_shared<PingQueue>();
  for (;;) {
    auto cmd = co_await commands.recv();
    // The world's end is gone and the queue is drained. With this coroutine finished, the loop
    // runs out of work once any remaining pings are done.
    if (!cmd) co_return;
    if (auto* connect = std::get_if<NetCommand::Connect>(&cmd->value)) {
      auto error = co_await run_server_session(std::move(*connect), identity, events, commands, options);
      if (error) events.push({NetEvent::Disconnected{std::move(*error)}});
    } else if (auto* ping = std::get_if<NetCommand::Ping>(&cmd->value)) {
      for (const SocketAddr& a : ping->addrs) {
        // Addresses beyond the limit are dropped without an event. With a limit of 64 and 60
        // already waiting, a list of 10 adds its first 4; pings in flight do not count.
        if (pings->waiting.size() >= options.max_waiting_pings) break;
        pings->waiting.push_back(a);
      }
      start_pings(pings, commands.io(), events, options);
    }
    // Send and Disconnect without a session: dropped.
  }
}

bool start_net_thread(EventSender events, CommandReceiver commands, protocol::Identity identity,
                      NetThreadOptions options) {
  commands.mark_thread_started();
  // `commands` is captured as a copy because it is needed again when the thread does not start.
  const bool started = spawn_detached(
      "quarn-net", [events = std::move(events), commands, identity = std::move(identity), options]() mutable {
        run_net_runtime(std::move(events), std::move(commands), std::move(identity), options);
      });
  // No thread will ever do this itself, and the sender's drop would otherwise wait for one that
  // does not exist.
  if (!started) commands.mark_thread_ended();
  return started;
}

void run_net_runtime(EventSender events, CommandReceiver commands, protocol::Identity identity,
                     NetThreadOptions options) {
  asio::io_context& io = commands.io();
  asio::co_spawn(io, run_client_connections(events, commands, std::move(identity), options), asio::detached);
  try {
    // Returns when no work is left or when the sender's drop stops the loop. An exception ends it
    // as well, and the two steps below still run.
    io.run();
  } catch (const std::exception& e) {
    logger()->error("net runtime: {}", e.what());
  }
  commands.shutdown_loop();
  // Comes last, after the abandoned coroutines are destroyed, since the world's side takes this
  // mark as the sign that the thread has finished.
  commands.mark_thread_ended();
}

}  // namespace quarn::net
