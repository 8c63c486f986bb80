#pragma once
// What every server task shares: the world, the account registry, the blocking pool.
#include <chrono>
#include <memory>
#include <optional>

#include <asio/thread_pool.hpp>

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

}  // namespace quarn::server
