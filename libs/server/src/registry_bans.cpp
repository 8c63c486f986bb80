// Bans and unbans through the account registry: the call runs on the
// admission pool with the account time-out, outside the world lock, which is
// taken only to act on its answer.

#include "quarn/core/log.hpp"
#include "quarn/server/accounts.hpp"
#include "quarn/server/staff.hpp"
#include "admin_commands.hpp"

namespace quarn::server {
namespace {

auto logger() { return core::log("quarn_server"); }

constexpr const char* kNoRegistry = "questo server non è collegato al registro degli account";
constexpr const char* kNoAnswer = "il registro degli account non risponde: riprova";

// The registry's outcome, or the text of a call that did not answer.
using CallResult = core::Result<RegistryOutcome>;

// The answer has three layers: an empty optional means this server has no registry, an error in
// the result means the call did not answer, and an outcome carries the registry's own refusal or
// success. Both tasks below unpack it in that order.
asio::awaitable<std::optional<CallResult>> call_registry(ServerContext& ctx, const char* label,
                                                         std::function<CallResult(Deadline)> call) {
  if (!ctx.registry) co_return std::nullopt;
  co_return co_await with_account_timeout<RegistryOutcome>(*ctx.admission, label, std::move(call), ctx.account_wait);
}

}  // namespace

// Asks the registry first and touches the world only once the answer is there. The context pointer
// is held by value, which keeps the context alive across the suspensions.
asio::awaitable<void> ban_task(ContextPtr ctx, PlayerId requester, protocol::AdminCommand::Ban ban) {
  std::string by;
  if (ctx->registry) {
    by = co_await run_blocking(*ctx->blocking, [&] {
      WorldGuard w(*ctx->world);
      const auto c = w->clients.find(requester);
      return c != w->clients.end() ? c->second.name : std::string("console");
    });
  }
  // The callable owns copies of all it uses, as it runs on another pool and must not depend on
  // this coroutine's locals.
  std::function<CallResult(Deadline)> call = [registry = ctx->registry, ban, by](Deadline deadline) {
    return ban_on_account_service(*registry, ban.username, ban.days, ban.reason, by, deadline);
  };
  const auto result = co_await call_registry(*ctx, "ban", std::move(call));
  // Capturing by reference is fine here because the coroutine waits for this block to finish.
  co_await run_blocking(*ctx->blocking, [&] {
    WorldGuard w(*ctx->world);
    if (!result) return send_command_reply(*w, requester, fmt::format("ban non riuscito: {}", kNoRegistry));
    if (!*result) {
      logger()->warn("ban di {} non riuscito: {}", ban.username, result->error().what());
      return send_command_reply(*w, requester, kNoAnswer);
    }
    if (const auto* refused = std::get_if<registry::Refused>(&**result)) {
      return send_command_reply(*w, requester, fmt::format("ban non riuscito: {}", refused->text));
    }
    // The ban already stands in the registry at this point. A player who is not online has no
    // connection to end, and the notice and reply still go out.
    if (const auto target = find_online_player(*w, ban.username)) {
      kick_player(*w, *target, fmt::format("account sospeso: {}", ban.reason.value_or(kNoReason)));
    }
    broadcast_notice(*w, fmt::format("{} è stato sospeso", ban.username));
    send_command_reply(*w, requester, std::get<registry::Done>(**result).message);
  });
}

// Follows the same steps as ban_task, but a success is told only to the requester: nobody is
// kicked and nothing is broadcast.
asio::awaitable<void> unban_task(ContextPtr ctx, PlayerId requester, std::string username) {
  std::function<CallResult(Deadline)> call = [registry = ctx->registry, username](Deadline deadline) {
    return unban_on_account_service(*registry, username, deadline);
  };
  const auto result = co_await call_registry(*ctx, "unban", std::move(call));
  co_await run_blocking(*ctx->blocking, [&] {
    WorldGuard w(*ctx->world);
    if (!result) return send_command_reply(*w, requester, fmt::format("revoca non riuscita: {}", kNoRegistry));
    if (!*result) {
      logger()->warn("unban di {} non riuscito: {}", username, result->error().what());
      return send_command_reply(*w, requester, kNoAnswer);
    }
    if (const auto* refused = std::get_if<registry::Refused>(&**result)) {
      return send_command_reply(*w, requester, fmt::format("revoca non riuscita: {}", refused->text));
    }
    send_command_reply(*w, requester, std::get<registry::Done>(**result).message);
  });
}

}  // namespace quarn::server
