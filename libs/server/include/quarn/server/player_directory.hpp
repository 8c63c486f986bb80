#pragma once
// The player directory of the social panel: one row per player the server
// knows (names table, connected clients, roster), connected spectators left
// out, with presence, guild, villages and years played. World lock held.

#include <chrono>
#include <cstddef>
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

// The directory as one message within one frame: the first rows, in their
// order, as many as fit; the rest are not sent (`left_out` counts them). An
// empty directory is still an answer, with no row.
protocol::ServerMsg player_directory_message(std::vector<protocol::PlayerDirectoryRow> rows,
                                             std::size_t* left_out = nullptr);

// Least time between two directories for one client: a request sooner is ignored.
inline constexpr std::chrono::milliseconds kDirectoryInterval{1000};

// The directory's frames as last built, shared by every client that asks
// within kDirectoryInterval of their making: however many clients ask, the
// world is read for it at most once an interval. Used with the world lock held.
class DirectoryCache {
 public:
  using Clock = std::chrono::steady_clock;
  // The frames, built by `build` when there are none yet or they are older
  // than the interval (a message that cannot be encoded is left out, logged).
  const std::vector<Frame>& frames(Clock::time_point now, const std::function<std::vector<protocol::ServerMsg>()>& build);
  // Notes how many rows the latest build could not send; true when that
  // differs from the last note, so that a server logs a change, not every build.
  bool left_out_changed(std::size_t left_out);

 private:
  std::optional<Clock::time_point> built_;
  std::vector<Frame> frames_;
  std::size_t left_out_ = 0;
};

}  // namespace quarn::server
