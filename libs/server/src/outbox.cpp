#include "quarn/server/outbox.hpp"

#include <algorithm>

#include "quarn/core/log.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/server/close_codes.hpp"
#include "quarn/protocol/framing.hpp"

namespace quarn::server {

Frame encode_frame(const protocol::ServerMsg& msg) {
  auto bytes = protocol::encode_server_frame(msg);
  if (!bytes) {
    core::log("quarn_server")->warn("messaggio non codificabile (tag {}): {}", msg.value.index(), bytes.error().what());
    return nullptr;
  }
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
}

void send_to_client(const ClientSender& client, const protocol::ServerMsg& msg) {
  if (client.closing()) return;
  // Encoded in this thread's scratch writer and copied into the client's queue:
  // no allocation of its own for a message to one client.
  auto body = protocol::encode_server_body(msg, protocol::framing_scratch());
  if (!body) {
    core::log("quarn_server")->warn("messaggio non codificabile (tag {}): {}", msg.value.index(), body.error().what());
    return;
  }
  send_frame_body(client, *body);
}

void send_all(const ClientSender& client, const std::vector<protocol::ServerMsg>& msgs) {
  for (const auto& m : msgs) send_to_client(client, m);
}

void broadcast_to_clients(const WorldState& world, const protocol::ServerMsg& msg) {
  if (!world.clients.empty()) broadcast_frame(world, encode_frame(msg));
}

void broadcast_frame(const WorldState& world, const Frame& frame) {
  if (!frame) return;
  for (const auto& [id, client] : world.clients) send_frame(client.sender, frame);
}

protocol::ServerMsg::PlayerList online_player_list(const WorldState& world) {
  protocol::ServerMsg::PlayerList list;
  list.phase = world.game_started ? protocol::GamePhase::Running : protocol::GamePhase::Lobby;
  list.needed = world.config.players_to_start;
  list.capacity = world.config.max_players;
  for (const auto& [id, c] : world.clients) {
    protocol::PlayerListEntry row;
    row.identity = id;
    row.name = c.name;
    row.ready = c.home.has_value();
    if (c.territory) row.view = protocol::ReportedView{c.territory->centre, c.territory->radius};
    row.home = c.home;
    row.loading = c.loading_percent;
    list.players.push_back(std::move(row));
  }
  std::stable_sort(list.players.begin(), list.players.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  return list;
}

void broadcast_player_list(WorldState& world) {
  auto list = online_player_list(world);
  broadcast_to_clients(world, list);
  world.last_player_list = std::move(list);
  world.player_list_dirty = false;
}

void flush_player_list(WorldState& world) {
  if (!world.player_list_dirty) return;
  world.player_list_dirty = false;
  auto list = online_player_list(world);
  if (world.last_player_list == list) return;
  broadcast_to_clients(world, list);
  world.last_player_list = std::move(list);
}

std::vector<PlayerId> enforce_queue_total(const WorldState& world, std::uint64_t cap) {
  std::vector<std::pair<std::uint64_t, PlayerId>> queues;
  std::uint64_t total = 0;
  for (const auto& [id, c] : world.clients) {
    if (c.connection && c.connection->is_closed()) continue;
    const std::uint64_t bytes = c.sender.pending_bytes();
    total += bytes;
    queues.emplace_back(bytes, id);
  }
  std::vector<PlayerId> closed;
  if (total <= cap) return closed;
  std::sort(queues.begin(), queues.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [bytes, id] : queues) {
    if (total <= cap || bytes == 0) break;
    const ConnectedClient& c = world.clients.at(id);
    core::log("quarn_server")
        ->warn("code dei client oltre {} byte in tutto: chiuso {} [{}] ({}), {} byte in coda", cap, c.name,
               protocol::short_identity_hex(id), c.address, bytes);
    if (c.connection) c.connection->close(kCloseQueuesFull, kQueuesFullReason);
    total -= bytes;
    closed.push_back(id);
  }
  return closed;
}

bool ready_to_start(WorldState& world) {
  if (world.game_started) return false;
  std::uint32_t homes = 0;
  for (const auto& [id, c] : world.clients) homes += c.home ? 1u : 0u;
  // players_to_start 0 wraps: the game then never starts through this check.
  if (static_cast<std::uint32_t>(world.config.players_to_start - 1u) >= homes) return false;
  for (const auto& [id, c] : world.clients) {
    if (c.loading_percent <= 99 && !c.spectator) return false;
  }
  world.game_started = true;
  return true;
}

}  // namespace quarn::server
