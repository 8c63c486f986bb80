#pragma once
// Client of the account service for servers with an account registry: player
// verification at the handshake, ban and unban for staff. Every call is a
// blocking HTTPS POST with a JSON body; run them on the blocking pool through
// `with_account_timeout`, never on an async worker.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "quarn/core/result.hpp"

namespace quarn::server {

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
core::Result<VerifyOutcome> read_verify_reply(const nlohmann::json& reply);
RegistryOutcome read_ban_reply(const nlohmann::json& reply, const std::string& username);
RegistryOutcome read_unban_reply(const nlohmann::json& reply, const std::string& username);
nlohmann::json ban_request_body(const std::string& username, std::optional<double> days,
                                const std::optional<std::string>& reason, const std::string& by);

core::Result<nlohmann::json> post_json(const AccountRegistry& registry, const std::string& path,
                                       const nlohmann::json& body);
core::Result<VerifyOutcome> verify_account(const AccountRegistry& registry, const std::string& token);
core::Result<RegistryOutcome> ban_on_account_service(const AccountRegistry& registry, const std::string& username,
                                                     std::optional<double> days, const std::optional<std::string>& reason,
                                                     const std::string& by);
core::Result<RegistryOutcome> unban_on_account_service(const AccountRegistry& registry, const std::string& username);

inline constexpr std::chrono::seconds kAccountWait{15};

// Runs `call` on the blocking pool and waits for it at most `limit`: "{label} scaduta"
// when the limit passes first (the call runs on and its result is dropped),
// "{label} interrotta: {}" when it ended abnormally.
template <typename R>
auto with_account_timeout(asio::thread_pool& pool, std::string label, std::function<core::Result<R>()> call,
                          std::chrono::steady_clock::duration limit = kAccountWait) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(core::Result<R>)>(
      [&pool, limit](auto handler, std::string label_, std::function<core::Result<R>()> call_) {
        struct Shared {
          std::mutex mutex;
          std::optional<core::Result<R>> result;
          std::shared_ptr<asio::steady_timer> timer;
        };
        auto ex = asio::get_associated_executor(handler);
        auto shared = std::make_shared<Shared>();
        shared->timer = std::make_shared<asio::steady_timer>(ex);
        shared->timer->expires_after(limit);
        asio::post(pool, [shared, call_ = std::move(call_), label_] {
          std::optional<core::Result<R>> r;
          try {
            r.emplace(call_());
          } catch (const std::exception& e) {
            r.emplace(core::Error::format("{} interrotta: {}", label_, e.what()));
          }
          {
            std::lock_guard lock(shared->mutex);
            shared->result = std::move(r);
          }
          asio::post(shared->timer->get_executor(), [shared] { shared->timer->cancel(); });
        });
        shared->timer->async_wait(
            [shared, label_, handler = std::move(handler)](std::error_code) mutable {
              std::optional<core::Result<R>> out;
              {
                std::lock_guard lock(shared->mutex);
                if (shared->result) out.emplace(std::move(*shared->result));
              }
              if (!out) out.emplace(core::Error::format("{} scaduta", label_));
              std::move(handler)(std::move(*out));
            });
      },
      asio::use_awaitable, std::move(label), std::move(call));
}

}  // namespace quarn::server
