/*
 * Sends a short text to one player, and does nothing if that player is not connected.
 */
#include "quarn/server/replies.hpp"

#include <string>

#include "quarn/server/outbox.hpp"

namespace quarn::server {

// Takes the world lock itself, which is why place_building_task calls it outside its own guards;
// send_notice works on a state the caller already holds.
void send_placement_rejected(const WorldHandle& world, const PlayerId& player, std::string_view text) {
  WorldGuard w(*world);
  if (const auto c = w->clients.find(player); c != w->clients.end()) {
    send_to_client(c->second.sender, protocol::ServerMsg::PlacementRejected{std::string(text)});
  }
}

void send_notice(const WorldState& world, const PlayerId& player, std::string_view text) {
  if (const auto c = world.clients.find(player); c != world.clients.end()) {
    send_to_client(c->second.sender, protocol::ServerMsg::Notice{std::string(text)});
  }
}

}  // namespace quarn::server
