#pragma once
// What every server task shares: the world, the account registry, the blocking pool.
#include <chrono>
#include <memory>
#include <optional>

#include <optional>
#include <type_traits>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "quarn/server/accounts.hpp"
#include "quarn/server/fatal.hpp"
#include "quarn/server/hooks.hpp"
#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

struct ServerContext {
  WorldHandle world;
  std::shared_ptr<nav::NavContext> nav;
  std::optional<AccountRegistry> registry;
  asio::thread_pool* blocking = nullptr;
  std::shared_ptr<FatalLog> fatal = std::make_shared<FatalLog>();
  std::chrono::steady_clock::duration account_wait = kAccountWait;
  std::chrono::steady_clock::duration write_deadline = std::chrono::seconds(20);
  ServerHooks hooks;
};

using ContextPtr = std::shared_ptr<ServerContext>;

// Runs fn() on the blocking pool and resumes the caller on its own executor
// with the result; an exception inside (a poisoned lock) reaches the caller.
// The endpoint's strand carries every connection's transport and the
// runtime's few threads run it, so work that may wait for the world lock
// goes through here.
template <typename F>
asio::awaitable<std::invoke_result_t<F&>> off_transport(const ServerContext& ctx, F fn) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    co_await asio::co_spawn(
        ctx.blocking->get_executor(),
        [fn = std::move(fn)]() mutable -> asio::awaitable<void> {
          fn();
          co_return;
        },
        asio::use_awaitable);
  } else {
    // Wrapped: the spawn's result type must be default-constructible.
    auto out = co_await asio::co_spawn(
        ctx.blocking->get_executor(),
        [fn = std::move(fn)]() mutable -> asio::awaitable<std::optional<R>> { co_return fn(); },
        asio::use_awaitable);
    co_return std::move(*out);
  }
}

}  // namespace quarn::server
