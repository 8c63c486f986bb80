#pragma once
// The staff commands after the dispatch's role check, and the restart and
// shutdown countdown. Commands run on the requester's connection task (a
// blocking-pool thread) and take the world lock themselves; ban and unban
// hand the account registry call to a task of their own, spawn to the blocking
// pool, and answer later.

#include <chrono>
#include <cstdint>
#include <vector>
#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "quarn/protocol/admin.hpp"
#include "quarn/server/exit_codes.hpp"
#include "quarn/server/staff.hpp"
#include "server_context.hpp"

namespace quarn::server {

void run_admin_command(ServerContext& ctx, const PlayerId& requester, const protocol::AdminCommand& command);

// Replaces any pending countdown; tells everybody and answers the requester.
void schedule_countdown(ServerContext& ctx, const PlayerId& requester, std::uint64_t delay_secs,
                        const std::optional<std::string>& reason, bool restart);

// Once per world tick, before the simulation step: an announcement when a
// mark is reached; at the deadline the world stops, every player is told and
// removed (their farewells get up to the context's `farewell_wait` to leave),
// the world is saved (retried once) and the process ends through the exit
// hook (0 restart, 17 shutdown, 18 when the save failed). The staff member
// who asked leaves last, told how the save went.
asio::awaitable<void> tick_shutdown_countdown(ContextPtr ctx, std::optional<std::filesystem::path> save_dir,
                                              std::uint64_t now_unix);

// The connections of removed players: each gets what is still queued for it
// (all together at most `wait`), then the close with `code` and `text`.
asio::awaitable<void> send_farewells(std::vector<KickedClient> kicked, std::string text, std::uint64_t code,
                                     std::chrono::steady_clock::duration wait);

// The account registry's ban and unban, answered to the requester when they end.
asio::awaitable<void> ban_task(ContextPtr ctx, PlayerId requester, protocol::AdminCommand::Ban ban);
asio::awaitable<void> unban_task(ContextPtr ctx, PlayerId requester, std::string username);

}  // namespace quarn::server
