#pragma once
// Player queries the join and the view updates share.

#include <chrono>
#include <optional>
#include <vector>

#include "quarn/protocol/chat.hpp"
#include "quarn/protocol/records.hpp"
#include "quarn/protocol/server_msg.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

inline constexpr std::size_t kJoinChatLines = 60;
inline constexpr std::chrono::milliseconds kLoadStatusPeriod{250};

// Its focus, else its home, else its territory's centre, as a unit vector.
std::optional<Vec3d> client_viewpoint(const ConnectedClient& c);

// The newest 60 recent lines the player may read: whispers only to their sender
// and addressee, guild lines only to members of that guild.
std::vector<protocol::ChatLogLine> chat_history_for(const WorldState& world, const PlayerId& player);

// The locked part of a player's leave: its entry removed (only when
// `connection_id` is still its connection), unfounded land released, the
// others told. False when the entry belongs to a newer connection. World lock held.
bool remove_player(WorldState& world, const PlayerId& player, const std::string& name, std::uint64_t connection_id,
                   std::uint64_t now_unix);

std::vector<protocol::TerritoryView> territory_views(const WorldState& world);
// Every territory as ServerMsg::Territories, split so that each fits a frame; none when there is none.
std::vector<protocol::ServerMsg> territory_messages(const WorldState& world);

}  // namespace quarn::server
