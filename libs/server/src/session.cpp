#include "session.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>

#include "quarn/core/log.hpp"
#include "quarn/core/serial/codec.hpp"
#include "quarn/server/client_writer.hpp"
#include "quarn/server/close_codes.hpp"
#include "quarn/server/framing.hpp"
#include "quarn/server/handshake.hpp"
#include "quarn/server/runtime.hpp"
#include "quarn/server/settlements.hpp"

namespace quarn::server {
namespace {

using protocol::AccountVerdict;
using protocol::RejectReason;

auto logger() { return core::log("quarn_server"); }

// Whether the offered password matches the server's; none when the admission
// pool is full. An address that failed too often is refused without hashing.
asio::awaitable<std::optional<bool>> check_password(ServerContext& ctx, const protocol::Hello& hello,
                                                    const asio::ip::udp::endpoint& peer) {
  if (!ctx.password_verifier) co_return true;
  if (!hello.password) co_return false;
  if (!ctx.failed_passwords->allowed(peer.address(), Clock::now())) {
    log_refusal(ctx, peer, "troppe password errate da questo indirizzo: tentativo rifiutato senza verifica");
    co_return false;
  }
  auto slot = ctx.admission->reserve();
  if (!slot) co_return std::nullopt;
  // Named: GCC 12 destroys the captures of a temporary lambda in a co_await expression twice.
  auto hash = [slot = std::move(*slot), verifier = *ctx.password_verifier, offered = *hello.password] {
    return password_matches(verifier, offered);
  };
  const bool ok = co_await run_blocking(ctx.admission->pool(), std::move(hash));
  if (!ok) ctx.failed_passwords->failed(peer.address(), Clock::now());
  co_return ok;
}

// The account service's verdict on the token; every failure is "unavailable".
asio::awaitable<AccountVerdict> ask_account_service(ServerContext& ctx, const std::string& token) {
  std::function<core::Result<VerifyOutcome>(Deadline)> call = [registry = *ctx.registry, token](Deadline deadline) {
    return verify_account(registry, token, deadline);
  };
  auto outcome = co_await with_account_timeout<VerifyOutcome>(*ctx.admission, "verifica", std::move(call),
                                                              ctx.account_wait);
  if (!outcome) {
    logger()->warn("verifica account non riuscita: {}", outcome.error().what());
    co_return AccountVerdict{AccountVerdict::Unavailable{}};
  }
  if (std::holds_alternative<verify::Expired>(*outcome)) co_return AccountVerdict{AccountVerdict::Refused{}};
  if (auto* s = std::get_if<verify::Suspended>(&*outcome)) {
    co_return AccountVerdict{AccountVerdict::Suspended{s->reason, s->until}};
  }
  const auto& v = std::get<verify::Verified>(*outcome);
  co_return AccountVerdict{
      AccountVerdict::Accepted{v.user_id, v.username, static_cast<protocol::Role>(std::min<std::uint8_t>(v.role, 3))}};
}

// Sends the refusal, lets it reach the client, and ends with "auth rifiutata: {}".
asio::awaitable<core::Error> refuse(const quic::ConnectionPtr& conn, const RejectReason& reason) {
  auto frame = protocol::encode_handshake_reply(protocol::HandshakeReply(reason));
  if (auto st = co_await conn->write(std::move(frame)); !st) co_return std::move(st).error();
  (void)co_await conn->flush(std::chrono::seconds(2));
  co_return core::Error::format("auth rifiutata: {}", protocol::reject_reason_text(reason));
}

// Transport handshake, challenge, hello, checks and the reply: who the player is, or why not.
asio::awaitable<core::Result<Identity>> run_handshake(const quic::ConnectionPtr& conn, ServerContext& ctx,
                                                      const asio::ip::udp::endpoint& peer) {
  // One deadline for everything up to a decoded Hello; past it the connection is closed.
  auto late = std::make_shared<bool>(false);
  asio::steady_timer deadline(conn->executor(), ctx.hello_deadline);
  deadline.async_wait([conn, late](std::error_code ec) {
    if (ec) return;
    *late = true;
    conn->close(kCloseHelloTimeout, kHelloTimeoutReason);
  });
  auto before_hello = [&](core::Error e) {
    if (!*late) return e;
    return core::Error::format("Hello non arrivato entro {} ms",
                               std::chrono::duration_cast<std::chrono::milliseconds>(ctx.hello_deadline).count());
  };
  // The Challenge leaves with the server's handshake flight, so the client
  // answers it together with its Finished; the handshake is still awaited
  // before anything the client sends is read.
  if (auto st = co_await conn->open_stream_early(); !st) {
    co_return before_hello(std::move(st).error().context(conn->is_closed() ? "handshake QUIC" : "open bi-stream"));
  }
  const protocol::Nonce nonce = protocol::fresh_nonce();
  auto challenge = protocol::encode_framed(protocol::Challenge{protocol::PROTOCOL_VERSION, nonce});
  const auto written = co_await conn->write(std::move(*challenge));
  if (auto st = co_await conn->handshake(); !st) co_return before_hello(std::move(st).error().context("handshake QUIC"));
  if (!written) co_return before_hello(written.error());
  auto body = co_await read_frame(*conn, kMaxHelloBody);
  if (!body) co_return before_hello(std::move(body).error());
  deadline.cancel();
  auto hello = core::serial::decode<protocol::Hello>(*body);
  if (!hello) co_return std::move(hello).error();

  // Cheap checks first, then the password (a memory-hard hash), then the account service.
  const bool registry = ctx.registry.has_value();
  if (auto reason = protocol::precheck_hello(*hello, nonce, registry)) co_return co_await refuse(conn, *reason);
  HelloChecks checks;
  const auto password = co_await check_password(ctx, *hello, peer);
  if (!password) {
    log_refusal(ctx, peer, "verifiche di accesso sature: nuovo tentativo rifiutato");
    const RejectReason busy = RejectReason::VerifyUnavailable{};
    co_return co_await refuse(conn, busy);
  }
  checks.password_ok = *password;
  if (registry && checks.password_ok) checks.account = co_await ask_account_service(ctx, *hello->token);
  // The world's checks and the Welcome in one short lock section: here when
  // the lock is free, else on the blocking pool (this thread never waits for it).
  // A key this world never saw costs its address one of its new identities.
  auto decide = [&](WorldState& w) -> std::variant<Admitted, RejectReason> {
    const PlayerId& key = hello->public_key;
    const bool fresh = !registry && !hello->spectator && !w.player_names.contains(key) &&
                       !w.chat.roster.contains(key) && !w.clients.contains(key);
    if (fresh && !ctx.new_identities->allowed(peer.address(), Clock::now())) {
      // The server is not full: it does not admit this new key now. Of the
      // protocol's reasons, "cannot verify the access, try again" is the one
      // that is true and tells the player to come back.
      log_refusal(ctx, peer,
                  fmt::format("troppe identità nuove da questo indirizzo: chiave {} rifiutata (ammesse {} subito, "
                              "poi una ogni {} s)",
                              protocol::short_identity_hex(key), ctx.new_identity_limits.burst,
                              std::chrono::duration_cast<std::chrono::seconds>(ctx.new_identity_limits.refill).count()));
      return RejectReason(RejectReason::VerifyUnavailable{});
    }
    auto verdict = check_hello(w, *hello, registry, checks);
    if (fresh && std::holds_alternative<Admitted>(verdict)) ctx.new_identities->failed(peer.address(), Clock::now());
    return verdict;
  };
  // The joins' turn: a burst of connections is let into the world a few per
  // jobs tick, in the order they came.
  if (!co_await ctx.joins->wait_turn(hello->spectator)) {
    log_refusal(ctx, peer,
                fmt::format("troppi ingressi in attesa: spettatore rifiutato ({} già in coda)", ctx.joins->stats().waiting));
    const RejectReason full = RejectReason::ServerFull{};
    co_return co_await refuse(conn, full);
  }
  if (conn->is_closed()) co_return core::Error("connessione chiusa in attesa di entrare");
  std::optional<std::variant<Admitted, RejectReason>> decided;
  {
    WorldGuard w(*ctx.world, std::try_to_lock);
    if (w.owns_lock()) decided = decide(*w);
  }
  if (!decided) {
    decided = co_await run_blocking(*ctx.blocking, [&] { return decide(*WorldGuard(*ctx.world)); });
  }
  auto& verdict = *decided;
  if (auto* reason = std::get_if<RejectReason>(&verdict)) co_return co_await refuse(conn, *reason);

  const auto& admitted = std::get<Admitted>(verdict);
  Identity who{admitted.admission.player, sanitize_player_name(admitted.admission.name), admitted.admission.role,
               hello->spectator};
  if (auto st = co_await conn->write(protocol::encode_handshake_reply(protocol::HandshakeReply(admitted.welcome))); !st) {
    // The player never joins: the place the admission held is free again.
    if (!who.spectator) {
      co_await run_blocking(*ctx.blocking, [&] { end_admission(*WorldGuard(*ctx.world), who.id); });
    }
    co_return std::move(st).error();
  }
  if (who.role == protocol::Role::User) {
    logger()->info("{} [{}] connesso", who.name, protocol::short_identity_hex(who.id));
  } else {
    logger()->info("{} [{}] connesso come {}", who.name, protocol::short_identity_hex(who.id),
                   protocol::role_name(who.role));
  }
  co_return who;
}

}  // namespace

std::string display_text(const core::Error& e) {
  return e.contexts().empty() ? e.message() : e.contexts().back();
}

void log_refusal(ServerContext& ctx, const asio::ip::udp::endpoint& peer, const std::string& why) {
  // Summarised per address and kind of refusal (the text before its first colon).
  const auto key = peer.address().to_string() + "|" + why.substr(0, why.find(':'));
  const auto skipped = ctx.refusals.admit(key, Clock::now());
  if (!skipped) return;
  if (*skipped == 0) {
    logger()->info("connessione da {} rifiutata: {}", peer_text(peer), why);
  } else {
    logger()->info("connessione da {} rifiutata: {} (e altre {} simili da questo indirizzo nell'ultimo minuto)",
                   peer_text(peer), why, *skipped);
  }
}

asio::awaitable<core::Status> handle_connection(quic::ConnectionPtr conn, ContextPtr ctx_ptr, PendingGate::Ticket pending,
                                                asio::ip::udp::endpoint peer) {
  ServerContext& ctx = *ctx_ptr;
  auto identity = co_await run_handshake(conn, ctx, peer);
  if (!identity) {
    log_refusal(ctx, peer, identity.error().what());
    co_return std::move(identity).error();
  }
  pending.release();
  const Identity who = std::move(*identity);

  auto queue = new_client_queue(fmt::format("{} [{}]", who.name, protocol::short_identity_hex(who.id)));
  const std::uint64_t connection_id = co_await run_blocking(*ctx.blocking, [&] {
    const std::uint64_t id = join_world(ctx, conn, who, queue.sender);
    if (!who.spectator && !territory_of_locked(ctx.world, who.id)) {
      ctx.hooks.assign_territory(ctx.world, ctx.nav, who.id);
    }
    return id;
  });
  asio::co_spawn(conn->executor(),
                 guarded(ctx_ptr, "scrittura", client_writer(std::move(queue.receiver), conn, ctx.write_deadline)),
                 asio::detached);
  auto alive = std::make_shared<std::atomic<bool>>(true);
  asio::co_spawn(conn->executor(), guarded(ctx_ptr, "stato di caricamento", push_load_status(ctx_ptr, queue.sender, alive)),
                 asio::detached);

  core::Status ended;
  MessageBudget budget(ctx.budget, Clock::now());
  for (;;) {
    auto frame = co_await read_frame(*conn);
    if (!frame) {
      ended = std::move(frame).error();
      break;
    }
    if (!budget.take(Clock::now())) {
      logger()->info("{} [{}] ({}) chiuso: {} (oltre {} messaggi al secondo dopo {} accettati)", who.name,
                     protocol::short_identity_hex(who.id), peer_text(peer), kFloodingReason, ctx.budget.per_second,
                     budget.taken());
      conn->close(kCloseFlooding, kFloodingReason);
      ended = core::Error(kFloodingReason);
      break;
    }
    auto keep = co_await run_blocking(*ctx.blocking, [&] { return dispatch_frame(ctx, who.id, *frame); });
    if (!keep) {
      // Not a message of this protocol: the peer is told in our words, the
      // operator (once a minute per address) in the decoder's.
      const auto key = peer.address().to_string() + "|violazione";
      if (const auto skipped = ctx.refusals.admit(key, Clock::now())) {
        logger()->info("{} [{}] ({}) chiuso: {}: {}{}", who.name, protocol::short_identity_hex(who.id), peer_text(peer),
                       kProtocolViolationReason, keep.error().what(),
                       *skipped == 0 ? std::string()
                                     : fmt::format(" (e altre {} da questo indirizzo nell'ultimo minuto)", *skipped));
      }
      conn->close(kCloseProtocolViolation, kProtocolViolationReason);
      ended = std::move(keep).error();
      break;
    }
    if (!*keep) break;
  }

  alive->store(false);
  co_await run_blocking(*ctx.blocking, [&] { leave_world(ctx, who, connection_id); });
  // Ends the writer: messages still queued for this connection are discarded.
  conn->close(0, ended ? std::string() : display_text(ended.error()));
  logger()->info("{} [{}] disconnesso", who.name, protocol::short_identity_hex(who.id));
  co_return ended;
}

}  // namespace quarn::server
