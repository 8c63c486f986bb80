#pragma once
// The server's side of the balance: the start-up set-up from a file and
// "path=value" overrides, replacement and timed events by staff, and the
// broadcast that keeps every client's copy equal to the server's.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/protocol/balance/state.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

// Called once before start_server. On any error nothing is installed.
core::Status configure_balance(const std::optional<std::filesystem::path>& file,
                               const std::vector<std::string>& overrides);

// The current balance as the clients receive it.
std::string balance_json_text();

// Callers must not hold the world lock: these take it.
void broadcast_balance(const WorldHandle& world);
core::Status replace_balance(const WorldHandle& world, protocol::balance::Balance balance);
core::Status start_balance_event(const WorldHandle& world, protocol::balance::BalanceEvent event);

}  // namespace quarn::server
