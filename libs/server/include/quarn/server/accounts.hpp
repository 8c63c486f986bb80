#pragma once
// Client of the account service for servers with an account registry: player
// verification at the handshake, ban and unban for staff. Every call is a
// blocking HTTPS POST with a JSON body; run them on the runtime's admission
// pool through `with_account_timeout`, never on an async worker. The service
// key travels as a bearer token, so the URL must be https (plain http only to
// a service on this machine).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/bind_executor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "quarn/core/json/value.hpp"
#include "quarn/core/result.hpp"
#include "quarn/server/runtime.hpp"

namespace quarn::server {

using Deadline = std::chrono::steady_clock::time_point;

// Set once before connections are accepted; read-only afterwards.
struct AccountRegistry {
  std::string base_url;    // without a trailing slash
  std::string server_key;  // secret: sent only as the bearer token, never logged
  std::chrono::milliseconds request_timeout{10000};
};

namespace verify {
struct Verified {
  std::string user_id;  // trimmed, never empty
  std::string username;
  std::uint8_t role = 0;
};
struct Expired {};
struct Suspended {
  std::optional<std::string> reason;
  std::optional<std::uint64_t> until;  // Unix seconds; none = permanent
};
}  // namespace verify
using VerifyOutcome = std::variant<verify::Verified, verify::Expired, verify::Suspended>;

namespace registry {
struct Done {
  std::string message;
};
struct Refused {
  std::string text;
};
}  // namespace registry
using RegistryOutcome = std::variant<registry::Done, registry::Refused>;

// The reply interpretations, apart from the HTTP exchange (the JSON is the service's reply).
core::Result<VerifyOutcome> read_verify_reply(const core::json::Value& reply);
RegistryOutcome read_ban_reply(const core::json::Value& reply, const std::string& username);
RegistryOutcome read_unban_reply(const core::json::Value& reply, const std::string& username);
core::json::Value ban_request_body(const std::string& username, std::optional<double> days,
                                const std::optional<std::string>& reason, const std::string& by);

// Refuses a base URL that would send the service key in the clear: https, or
// http to a loopback address only.
core::Status check_account_url(const std::string& base_url);

// Each call gives up at `deadline` (its HTTP time-out is the registry's, cut to
// the deadline), so a call never outlives the wait of `with_account_timeout`.
core::Result<core::json::Value> post_json(const AccountRegistry& registry, const std::string& path,
                                       const core::json::Value& body, Deadline deadline = Deadline::max());
core::Result<VerifyOutcome> verify_account(const AccountRegistry& registry, const std::string& token,
                                           Deadline deadline = Deadline::max());
core::Result<RegistryOutcome> ban_on_account_service(const AccountRegistry& registry, const std::string& username,
                                                     std::optional<double> days, const std::optional<std::string>& reason,
                                                     const std::string& by, Deadline deadline = Deadline::max());
core::Result<RegistryOutcome> unban_on_account_service(const AccountRegistry& registry, const std::string& username,
                                                       Deadline deadline = Deadline::max());

inline constexpr std::chrono::seconds kAccountWait{15};

// Runs `call(deadline)` on `pool` and waits for it at most `limit`, the
// deadline being the end of that wait. Errors: "{label} scaduta" when the limit
// passes first (a call still waiting for a thread then never starts, and a
// running one ends at its deadline); "{label} interrotta: {}" when the call
// threw; "{label} rifiutata: troppe richieste in corso" when the pool is full.
template <typename R>
asio::awaitable<core::Result<R>> with_account_timeout(BoundedPool& pool, std::string label,
                                                      std::function<core::Result<R>(Deadline)> call,
                                                      std::chrono::steady_clock::duration limit = kAccountWait) {
  auto slot = pool.reserve();
  if (!slot) co_return core::Error::format("{} rifiutata: troppe richieste in corso", label);
  struct Shared {
    std::mutex mutex;
    std::optional<core::Result<R>> result;
    std::optional<asio::steady_timer> timer;
  };
  auto shared = std::make_shared<Shared>();
  shared->timer.emplace(co_await asio::this_coro::executor);
  const Deadline deadline = std::chrono::steady_clock::now() + limit;
  shared->timer->expires_at(deadline);
  auto body = [call = std::move(call), deadline, label, slot = std::move(*slot)]() mutable -> core::Result<R> {
    if (std::chrono::steady_clock::now() >= deadline) return core::Error::format("{} scaduta", label);
    return call(deadline);
  };
  auto done = [shared, label](std::exception_ptr error, std::optional<core::Result<R>> r) {
    {
      std::lock_guard lock(shared->mutex);
      if (error) {
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          shared->result.emplace(core::Error::format("{} interrotta: {}", label, e.what()));
        } catch (...) {
          shared->result.emplace(core::Error::format("{} interrotta: errore sconosciuto", label));
        }
      } else {
        shared->result = std::move(r);
      }
    }
    // Also when the wait has not started yet: it then ends at once.
    shared->timer->expires_at(Deadline::min());
  };
  detail::post_blocking<core::Result<R>>(
      pool.pool(), asio::bind_executor(shared->timer->get_executor(), std::move(done)), std::move(body));
  std::error_code ec;
  co_await shared->timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  std::lock_guard lock(shared->mutex);
  if (shared->result) co_return std::move(*shared->result);
  co_return core::Error::format("{} scaduta", label);
}

}  // namespace quarn::server
