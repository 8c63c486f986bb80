#pragma once
// The player directory of the social panel: one row per player the server
// knows (names table, connected clients, roster), connected spectators left
// out, with presence, guild, villages and years played. World lock held.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quarn/protocol/server_msg.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

inline constexpr double kGameYearSeconds = 31104000.0;

using GuildNameOf = std::function<std::optional<std::string>(const WorldState&, const PlayerId&)>;

// `now_unix`: wall-clock seconds, for how long ago offline players were seen.
std::vector<protocol::PlayerDirectoryRow> build_player_directory(const WorldState& world, const GuildNameOf& guild_name,
                                                                 std::uint64_t now_unix);

}  // namespace quarn::server
