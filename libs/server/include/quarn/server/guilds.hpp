#pragma once
// Guilds: founding under a unique name (compared after Unicode lower-casing),
// invitations to players who have played here, acceptance, leaving (the last
// member dissolves the guild; a departing founder passes the role to the
// earliest member). Each command checks in a fixed order, answers with a
// confirmation or a refusal and changes nothing when it refuses. World lock
// held by every caller.

#include <optional>
#include <string>
#include <string_view>

#include "quarn/protocol/client_msg.hpp"
#include "quarn/protocol/server_msg.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

struct GuildOutcome {
  bool ok = false;
  std::string text;
  bool operator==(const GuildOutcome&) const = default;
};

// Guild actions (founding, inviting, leaving) one player may take, and
// invitations one player may receive, per minute.
inline constexpr std::size_t kGuildActionsPerMinute = 10;
inline constexpr std::size_t kInvitationsPerTargetPerMinute = 3;

// The refusal of a founding, invitation or leaving past its budget at
// `now_unix`; none (and the action counted) within it. Other messages pass.
std::optional<GuildOutcome> guild_budget_refusal(WorldState& world, const PlayerId& sender,
                                                 const protocol::ClientMsg& msg, std::uint64_t now_unix);

GuildOutcome found_guild(WorldState& world, const PlayerId& sender, std::string_view name);
GuildOutcome invite_to_guild(WorldState& world, const PlayerId& sender, std::string_view player_name);
GuildOutcome join_guild(WorldState& world, const PlayerId& sender, std::string_view guild_name);
GuildOutcome leave_guild(WorldState& world, const PlayerId& sender);

// ServerMsg::GuildNotice to the sender when connected: a refusal as "gilda: {}".
void send_guild_reply(const WorldState& world, const PlayerId& player, const GuildOutcome& outcome);

// The smallest id among the guilds whose lower-cased name equals the lower-cased name.
std::optional<std::uint64_t> find_guild_by_name(const WorldState& world, std::string_view name);
// The known name, else the id's short hex.
std::string player_display_name(const WorldState& world, const PlayerId& player);
// What a client is told of the player's guild; none without one.
std::optional<protocol::Guild> guild_view(const WorldState& world, const PlayerId& player);
// The name of the player's guild (the player directory's column).
std::optional<std::string> guild_name_of(const WorldState& world, const PlayerId& player);

void send_guild_state(const WorldState& world, const PlayerId& player);
void broadcast_guild_state(const WorldState& world, std::uint64_t guild);

}  // namespace quarn::server
