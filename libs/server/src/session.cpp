#include "session.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "quarn/core/log.hpp"
#include "quarn/core/serial/codec.hpp"
#include "quarn/server/client_writer.hpp"
#include "quarn/server/framing.hpp"
#include "quarn/server/handshake.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/server/runtime.hpp"

namespace quarn::server {
namespace {

using protocol::RejectReason;

auto logger() { return core::log("quarn_server"); }

// The account step; a reason refuses the player, otherwise the verified account (if any).
asio::awaitable<std::variant<std::optional<verify::Verified>, RejectReason>> account_step(ServerContext& ctx,
                                                                                          const protocol::Hello& hello) {
  using Out = std::variant<std::optional<verify::Verified>, RejectReason>;
  if (!ctx.registry) co_return Out(std::optional<verify::Verified>());
  if (!hello.token || hello.token->empty()) co_return Out(RejectReason(RejectReason::SignInRequired{}));
  std::function<core::Result<VerifyOutcome>()> call = [registry = *ctx.registry, token = *hello.token] {
    return verify_account(registry, token);
  };
  auto outcome = co_await with_account_timeout<VerifyOutcome>(*ctx.blocking, "verifica", std::move(call),
                                                              ctx.account_wait);
  if (!outcome) {
    logger()->warn("verifica account non riuscita: {}", outcome.error().what());
    co_return Out(RejectReason(RejectReason::VerifyUnavailable{}));
  }
  if (std::holds_alternative<verify::Expired>(*outcome)) co_return Out(RejectReason(RejectReason::SessionExpired{}));
  if (auto* s = std::get_if<verify::Suspended>(&*outcome)) {
    co_return Out(RejectReason(RejectReason::Suspended{s->reason, s->until}));
  }
  co_return Out(std::optional<verify::Verified>(std::get<verify::Verified>(*outcome)));
}

}  // namespace

std::string display_text(const core::Error& e) {
  return e.contexts().empty() ? e.message() : e.contexts().back();
}

// Transport handshake, challenge, hello, checks and the reply: who the player is, or why not.
static asio::awaitable<core::Result<Identity>> run_handshake(const quic::ConnectionPtr& conn, ServerContext& ctx) {
  // The Challenge leaves with the server's handshake flight, so the client
  // answers it together with its Finished; the handshake is still awaited
  // before anything the client sends is read.
  if (auto st = co_await conn->open_stream_early(); !st) {
    co_return std::move(st).error().context(conn->is_closed() ? "handshake QUIC" : "open bi-stream");
  }
  const protocol::Nonce nonce = protocol::fresh_nonce();
  auto challenge = protocol::encode_framed(protocol::Challenge{protocol::PROTOCOL_VERSION, nonce});
  const auto written = co_await conn->write(std::move(*challenge));
  if (auto st = co_await conn->handshake(); !st) co_return std::move(st).error().context("handshake QUIC");
  if (!written) co_return written.error();

  auto body = co_await read_frame(*conn);
  if (!body) co_return std::move(body).error();
  auto hello = core::serial::decode<protocol::Hello>(*body);
  if (!hello) co_return std::move(hello).error();

  auto account = co_await account_step(ctx, *hello);
  std::variant<Admission, RejectReason> verdict = RejectReason(RejectReason::VerifyUnavailable{});
  Identity who;
  who.spectator = hello->spectator;
  if (auto* reason = std::get_if<RejectReason>(&account)) {
    verdict = *reason;
  } else {
    const auto& verified = std::get<std::optional<verify::Verified>>(account);
    who.id = verified ? protocol::derive_player_id(verified->user_id) : hello->public_key;
    // The password check hashes: keep it off the connection's strand.
    const auto verifier = co_await off_transport(ctx, [&] { return WorldGuard(*ctx.world)->config.password; });
    bool password_ok = true;
    if (verifier) {
      auto check = [v = *verifier, offered = hello->password] {
        return offered.has_value() && password_matches(v, *offered);
      };
      auto ok = co_await spawn_blocking(*ctx.blocking, std::move(check));
      password_ok = ok && *ok;
    }
    std::optional<protocol::Role> account_role;
    if (verified) account_role = static_cast<protocol::Role>(std::min<std::uint8_t>(verified->role, 3));
    verdict = co_await off_transport(
        ctx, [&] { return check_hello(*ctx.world, *hello, nonce, who.id, account_role, password_ok); });
    who.name = sanitize_player_name(verified ? verified->username : hello->name);
  }

  if (auto* reason = std::get_if<RejectReason>(&verdict)) {
    const protocol::HandshakeReply reply(*reason);
    auto frame = protocol::encode_handshake_reply(reply);
    if (auto st = co_await conn->write(std::move(frame)); !st) co_return std::move(st).error();
    // Let the refusal reach the client before the connection closes.
    (void)co_await conn->flush(std::chrono::seconds(2));
    co_return core::Error::format("auth rifiutata: {}", protocol::reject_reason_text(*reason));
  }
  who.role = std::get<Admission>(verdict).role;
  const protocol::HandshakeReply reply(
      co_await off_transport(ctx, [&] { return make_welcome(*WorldGuard(*ctx.world), who.id, who.role); }));
  auto welcome_frame = protocol::encode_handshake_reply(reply);
  if (auto st = co_await conn->write(std::move(welcome_frame)); !st) co_return std::move(st).error();
  if (who.role == protocol::Role::User) {
    logger()->info("{} [{}] connesso", who.name, protocol::short_identity_hex(who.id));
  } else {
    logger()->info("{} [{}] connesso come {}", who.name, protocol::short_identity_hex(who.id), protocol::role_name(who.role));
  }
  co_return who;
}

asio::awaitable<core::Status> handle_connection(quic::ConnectionPtr conn, ContextPtr ctx_ptr) {
  ServerContext& ctx = *ctx_ptr;
  auto identity = co_await run_handshake(conn, ctx);
  if (!identity) co_return std::move(identity).error();
  const Identity who = std::move(*identity);

  auto queue = new_client_queue();
  const std::uint64_t connection_id = co_await off_transport(ctx, [&] {
    const std::uint64_t id = join_world(ctx, conn, who, queue.sender);
    if (!who.spectator && !WorldGuard(*ctx.world)->territories.contains(who.id)) {
      ctx.hooks.assign_territory(ctx.world, who.id);
    }
    return id;
  });
  asio::co_spawn(conn->executor(), client_writer(std::move(queue.receiver), conn, ctx.write_deadline), asio::detached);
  auto alive = std::make_shared<std::atomic<bool>>(true);
  asio::co_spawn(conn->executor(), push_load_status(ctx_ptr, queue.sender, alive), asio::detached);

  core::Status ended;
  for (;;) {
    auto frame = co_await read_frame(*conn);
    if (!frame) {
      ended = std::move(frame).error();
      break;
    }
    auto keep = co_await off_transport(ctx, [&] { return dispatch_frame(ctx, who.id, *frame); });
    if (!keep) {
      ended = std::move(keep).error();
      break;
    }
    if (!*keep) break;
  }

  alive->store(false);
  co_await off_transport(ctx, [&] { leave_world(ctx, who, connection_id); });
  // Ends the writer: messages still queued for this connection are discarded.
  conn->close(0, ended ? std::string() : display_text(ended.error()));
  logger()->info("{} [{}] disconnesso", who.name, protocol::short_identity_hex(who.id));
  co_return ended;
}

}  // namespace quarn::server
