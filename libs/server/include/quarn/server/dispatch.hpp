#pragma once
// Client messages after the join: small ones applied at once under the world
// lock, staff commands checked against the sender's role, the world's
// operations to their handlers. Bad input is ignored, never answered with an error.

#include <string>

#include "quarn/protocol/admin.hpp"
#include "quarn/protocol/client_msg.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/server/nav/nav_context.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

struct ServerContext;

// Accepted lengths of client vectors (unit directions up to planet-scale positions).
inline constexpr double kMinClientVector = 1e-6;
inline constexpr double kMaxClientVector = 1e7;

// False when a position, direction or angle is zero, not finite or absurd.
bool client_message_is_sane(const protocol::ClientMsg& msg);

// The server console's identity: superadmin, named "console"; no player id
// can be it (the handshake refuses it).
inline constexpr PlayerId kConsoleId = [] {
  PlayerId id{};
  id.fill(0xff);
  return id;
}();

// Superadmin for the console, the connected client's role, else user.
protocol::Role role_of(const WorldState& world, const PlayerId& player);

// The four guild messages: the command run and its answer sent; false for any other message.
bool dispatch_guild_message(SharedWorld& world, const PlayerId& sender, const protocol::ClientMsg& msg);

// False only for Leave: the read loop then ends as a goodbye.
bool dispatch_client_message(ServerContext& ctx, const PlayerId& sender, protocol::ClientMsg msg);

// The game start (world lock held, `game_started` already set): every
// settlement marked for saving, the start announced, and the starting
// villagers of connected players who founded their capital.
void start_game(WorldState& world, const nav::NavContext& nav);

// Shortest text that reads back as the same value, ".0" added to whole numbers.
std::string shortest_float_text(double v);

}  // namespace quarn::server
