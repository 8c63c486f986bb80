#pragma once
// The player directory of the social panel: one row per player the server
// knows (names table, connected clients, roster), connected spectators left
// out, with presence, guild, villages and years played. World lock held.

#include <chrono>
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

// The directory as messages, each within one frame (every part but the last
// says `more`); one empty message for an empty directory.
std::vector<protocol::ServerMsg> player_directory_messages(std::vector<protocol::PlayerDirectoryRow> rows);

// Least time between two directories for one client: a request sooner is ignored.
inline constexpr std::chrono::milliseconds kDirectoryInterval{1000};

}  // namespace quarn::server
