#pragma once
// The world operations behind client messages: heavy ones (capital, moves,
// placement, staff spawning) as tasks on the blocking pool that take the world
// lock themselves, small ones applied at once.

#include <functional>
#include <string>

#include "quarn/protocol/client_msg.hpp"
#include "server_context.hpp"

namespace quarn::server {

// Runs fn on the blocking pool without waiting; a fatal error inside ends the
// task and is kept in the context's fatal log.
void run_world_task(ServerContext& ctx, std::string name, std::function<void()> fn);

// One message of the world's families (capital, moves, orders, stops, mining,
// placement, demolition, directory, navigation region).
void dispatch_world_message(ServerContext& ctx, const PlayerId& sender, protocol::ClientMsg msg);

// A staff spawn (rights already checked): runs as a task and replies with
// what was created once it ran.
void run_staff_spawn(ServerContext& ctx, const PlayerId& sender, const protocol::AdminCommand::Spawn& spawn);

}  // namespace quarn::server
