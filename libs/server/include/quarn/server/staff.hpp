#pragma once
// What the staff commands share and read from the world: answers to the
// requester, name lookups, the rank guard, kicking a player, and the texts of
// the inquiries and of the countdown. World lock held by every caller.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/server/tick_stats.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

inline constexpr const char* kRankRefusal = "non puoi farlo a chi ha il tuo stesso ruolo o più";
inline constexpr const char* kNoReason = "nessun motivo indicato";
inline constexpr const char* kDedicatedOnly = "comando disponibile solo su un server dedicato";

// To the requester's session channel when it has one (a console), else as
// ServerMsg::CommandReply when connected, else nowhere.
void send_command_reply(const WorldState& world, const PlayerId& requester, const std::string& text);
void broadcast_notice(const WorldState& world, const std::string& text);

// The first connected client (table order) whose lower-cased name equals the
// trimmed, lower-cased query.
std::optional<PlayerId> find_online_player(const WorldState& world, std::string_view name);
// Online first, then every name the world has known.
std::optional<PlayerId> find_player_by_name(const WorldState& world, std::string_view name);

// Whether the requester may ban, kick or mute the target: never himself or
// the console, and only a target of a strictly lower role (the roster's role
// for a player who is away).
bool outranks(const WorldState& world, const PlayerId& requester, const PlayerId& target);

// Queues ServerMsg::Kicked, closes the connection with code 3 and the same
// text, removes the client and sends everybody the player list (also when the
// player was not connected). Returns the removed client's queue and
// connection, for a caller that wants to wait until the farewell left.
struct KickedClient {
  ClientSender sender;
  quic::ConnectionPtr connection;
};
std::optional<KickedClient> kick_player(WorldState& world, const PlayerId& player, const std::string& text,
                                        bool close_now = true);

// "adesso", "45 s", "1 min 30 s", "2 h", "1 h 1 min".
std::string format_duration(std::uint64_t seconds);
// The announcement marks, in seconds before the deadline.
inline constexpr std::uint64_t kCountdownMarks[] = {3600, 1800, 600, 300, 120, 60, 30, 10};
// "riavvio" or "spegnimento".
std::string_view countdown_kind(bool restart);
// "" or " — {reason}".
std::string reason_suffix(const std::optional<std::string>& reason);
// The deadline of a delay from now, saturating instead of wrapping.
std::uint64_t countdown_deadline(std::uint64_t now, std::uint64_t delay);

// The /players line of one client: "  Anna [gm] (silenziato) — 2 villaggi, 100%".
std::string player_list_line(const WorldState& world, const PlayerId& id, const ConnectedClient& client);
std::string players_text(const WorldState& world);
std::string whois_text(const WorldState& world, const PlayerId& id, std::string_view typed);
// The stats command's report: four lines of health, then the figures of the
// jobs ticks (and the warning, when some ran over their budget).
std::string server_stats_text(const WorldState& world, std::uint64_t now_unix, const TickSummary& ticks);

}  // namespace quarn::server
