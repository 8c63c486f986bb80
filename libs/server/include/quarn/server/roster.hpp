#pragma once
// The roster: every player who ever joined, with the name last used, the game
// time of the first join, the wall-clock time of the latest, and the role then
// held (so that staff checks know the rank of a player who is away, and the
// owner of a server without an account registry stays its owner across
// restarts). Kept in "roster.json" of the save directory: an array, sorted by
// id, of [id as 32 integers, {"name", "first_game_time", "last_seen_unix"}]
// plus "role" for staff. World lock held by the callers, except for the
// writing, which takes a copy of the roster.

#include <filesystem>
#include <string>
#include <string_view>

#include "quarn/core/result.hpp"
#include "quarn/server/persistence.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

// Reads "roster.json" of the directory into the world's roster. A missing
// file leaves it empty; an unreadable one is logged, renamed to
// "roster.json.bad" (kept, never overwritten) and leaves it empty.
void load_roster(WorldState& world, const std::filesystem::path& dir);
// Writes "roster.json" with `write` (through a synced temporary file); a
// failure is logged and returned.
core::Status save_roster(const PlayerMap<PlayerMeta>& roster, const std::filesystem::path& dir,
                 const SaveFileWriter& write = write_save_file);

// The file's text and its reading (exposed for the tests).
std::string roster_json(const PlayerMap<PlayerMeta>& roster);
core::Result<PlayerMap<PlayerMeta>> parse_roster(std::string_view text);

// At join: a new entry gets the game time as its first; the name, the join
// time and the role are refreshed every time.
void touch_roster(WorldState& world, const PlayerId& player, const std::string& name, protocol::Role role,
                  std::uint64_t now_unix);

// The rank used against a player: the connected client's role, else the
// roster's (what the player held at its last join), else user.
protocol::Role known_role(const WorldState& world, const PlayerId& player);

}  // namespace quarn::server
