#pragma once
// Answers to one player: nothing is sent when the player is not connected.

#include <string_view>

#include "quarn/server/world_state.hpp"

namespace quarn::server {

// ServerMsg::PlacementRejected with the text. Takes the world lock itself.
void send_placement_rejected(const WorldHandle& world, const PlayerId& player, std::string_view text);
// ServerMsg::Notice with the text. World lock held.
void send_notice(const WorldState& world, const PlayerId& player, std::string_view text);

}  // namespace quarn::server
