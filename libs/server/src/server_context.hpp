#pragma once
// What every server task shares: the world, the account registry, the pools,
// the limits on peers and the fatal-error log.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "quarn/server/accounts.hpp"
#include "quarn/server/fatal.hpp"
#include "quarn/server/hooks.hpp"
#include "quarn/server/join_gate.hpp"
#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/peer_limits.hpp"
#include "quarn/server/player_directory.hpp"
#include "quarn/server/runtime.hpp"
#include "quarn/server/tick_stats.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

struct ServerContext : std::enable_shared_from_this<ServerContext> {
  WorldHandle world;
  std::shared_ptr<nav::NavContext> nav;
  std::optional<AccountRegistry> registry;
  // World-lock sections, steps and commands; never admission work.
  asio::thread_pool* blocking = nullptr;
  // The ticks' steps (the blocking pool when unset): with a thousand clients
  // a step queued behind their messages would wait for all of them first.
  asio::thread_pool* tick_steps = nullptr;
  // The runtime's async tasks (those a command starts and does not wait for).
  asio::any_io_executor executor;
  // Password hashing and account calls, bounded.
  BoundedPool* admission = nullptr;
  std::shared_ptr<FatalLog> fatal = std::make_shared<FatalLog>();
  std::chrono::steady_clock::duration account_wait = kAccountWait;
  std::chrono::steady_clock::duration write_deadline = std::chrono::seconds(20);
  std::chrono::steady_clock::duration hello_deadline = std::chrono::seconds(10);
  // How long the end of a countdown lets the farewells of removed players leave.
  std::chrono::steady_clock::duration farewell_wait = std::chrono::seconds(2);
  // The join password's verifier (fixed for the server's life), none without a password.
  std::optional<std::string> password_verifier;
  std::shared_ptr<PendingGate> pending = std::make_shared<PendingGate>();
  // Joins let into the world per jobs tick; the others wait their turn.
  std::shared_ptr<JoinGate> joins = std::make_shared<JoinGate>();
  std::unique_ptr<AttemptLimiter> failed_passwords = std::make_unique<AttemptLimiter>();
  // Keys new to this world admitted per address (each spends one attempt).
  AttemptLimits new_identity_limits = kNewIdentityLimits;
  std::unique_ptr<AttemptLimiter> new_identities = std::make_unique<AttemptLimiter>(kNewIdentityLimits);
  BudgetLimits budget;
  // Refusals before the Welcome, per address; refused staff commands, per player.
  LogThrottle refusals;
  LogThrottle staff_refusals;
  // Refused unit lists, per player.
  LogThrottle list_refusals;
  ServerHooks hooks;
  // The durations of the jobs ticks and world steps, for the minute's log
  // lines and the stats command.
  TickLog ticks;
  // The player directory as last sent (world lock held).
  DirectoryCache directory;
  // Held by the save that is writing (`save_world`): one save at a time, and
  // always taken before the world lock.
  std::mutex saving;
};

// The pool the ticks' steps run on.
inline asio::thread_pool& tick_pool(ServerContext& ctx) { return ctx.tick_steps ? *ctx.tick_steps : *ctx.blocking; }

using ContextPtr = std::shared_ptr<ServerContext>;

// Runs one detached task: a fatal error (or any escaping failure) ends it and
// is reported through the fatal-error log instead of escaping.
asio::awaitable<void> guarded(ContextPtr ctx, std::string task, asio::awaitable<void> body);

}  // namespace quarn::server
