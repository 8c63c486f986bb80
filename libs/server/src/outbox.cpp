/*
 * Encodes server messages into frames and puts them in the clients' send queues. A message for one
 * client goes through the scratch writer, while a broadcast is encoded once and its frame shared
 * by all receivers. The player list is kept with a version number: a rebuild that finds the same
 * contents keeps the old frame, and each client remembers the version it was last given. The
 * remaining code closes clients when the queues together grow too large and decides when the game
 * may start.
 */
#include "quarn/server/outbox.hpp"

#include <algorithm>

#include "quarn/core/log.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/server/close_codes.hpp"
#include "quarn/protocol/framing.hpp"

namespace quarn::server {

// A message that cannot be encoded is logged and yields a null frame, which broadcast_frame takes
// as nothing to send.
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

// Joins the framed messages into one byte buffer and hands it over with the number of messages in
// it. A message that fails to encode is left out of both the bytes and the count, and the place is
// filled even if nothing remains.
void fill_place(HeldPlace& place, const std::vector<protocol::ServerMsg>& msgs) {
  std::vector<std::uint8_t> frames;
  std::uint64_t count = 0;
  for (const auto& m : msgs) {
    auto body = protocol::encode_server_body(m, protocol::framing_scratch());
    if (!body) {
      core::log("quarn_server")->warn("messaggio non codificabile (tag {}): {}", m.value.index(), body.error().what());
      continue;
    }
    const auto framed = protocol::frame(*body);
    frames.insert(frames.end(), framed.begin(), framed.end());
    ++count;
  }
  place.fill(std::move(frames), count);
}

void broadcast_to_clients(const WorldState& world, const protocol::ServerMsg& msg) {
  // With nobody connected the encoding is skipped as well.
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
    // A client counts as ready once it has a home.
    row.ready = c.home.has_value();
    if (c.territory) row.view = protocol::ReportedView{c.territory->centre, c.territory->radius};
    row.home = c.home;
    row.loading = c.loading_percent;
    list.players.push_back(std::move(row));
  }
  // Sorted by name so that the order does not depend on the client map; equal names keep the order
  // in which the map gave them.
  std::stable_sort(list.players.begin(), list.players.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  return list;
}

namespace {

// Brings the remembered list up to date: a new version (encoded once for
// every client) only when its contents changed.
void refresh_player_list(WorldState& world) {
  // The very first call builds the list even if nothing marked it dirty.
  if (!world.player_list_dirty && world.last_player_list) return;
  world.player_list_dirty = false;
  auto list = online_player_list(world);
  // Equal contents leave the version alone, so flush_player_list finds nothing new to send.
  if (world.last_player_list == list) return;
  world.player_list_frame = encode_frame(list);
  world.last_player_list = std::move(list);
  ++world.player_list_version;
}

void send_player_list_to(WorldState& world, ConnectedClient& c, std::chrono::steady_clock::time_point now) {
  // If the list could not be encoded there is no frame, but the client is still marked as up to
  // date, so flush_player_list does not come back to it until the version changes.
  if (world.player_list_frame) send_frame(c.sender, world.player_list_frame);
  c.player_list_version = world.player_list_version;
  c.player_list_at = now;
}

}  // namespace

void send_player_list_now(WorldState& world, ConnectedClient& client, std::chrono::steady_clock::time_point now) {
  refresh_player_list(world);
  send_player_list_to(world, client, now);
}

// Forces a rebuild and sends the list to every client, including those that already have this
// version or got one less than kPlayerListPeriod ago. flush_player_list is the sparing
// counterpart.
void broadcast_player_list(WorldState& world, std::chrono::steady_clock::time_point now) {
  world.player_list_dirty = true;
  refresh_player_list(world);
  for (auto& [id, c] : world.clients) send_player_list_to(world, c, now);
}

void flush_player_list(WorldState& world, std::chrono::steady_clock::time_point now) {
  refresh_player_list(world);
  for (auto& [id, c] : world.clients) {
    if (c.player_list_version == world.player_list_version) continue;
    // The client keeps its old version number here, so a later flush still finds it behind and
    // sends the list current by then; versions in between are skipped. A client that was never
    // sent a list does not wait.
    if (c.player_list_at && now - *c.player_list_at < kPlayerListPeriod) continue;
    send_player_list_to(world, c, now);
  }
}

// Closes connections until the bytes still queued fit under the cap, and returns the ids it
// closed. It leaves the client map untouched, so removing those clients is left to the caller.
std::vector<PlayerId> enforce_queue_total(const WorldState& world, std::uint64_t cap) {
  // Spectators go first, then players, the world's owner last; within each,
  // the largest queue first.
  struct Queue {
    int rank;
    std::uint64_t bytes;
    PlayerId id;
  };
  std::vector<Queue> queues;
  std::uint64_t total = 0;
  for (const auto& [id, c] : world.clients) {
    // A connection already closed neither adds to the total nor can be picked again.
    if (c.connection && c.connection->is_closed()) continue;
    const std::uint64_t bytes = c.sender.pending_bytes();
    total += bytes;
    // The spectator test comes first, so an owner who is only watching ranks with the spectators.
    queues.push_back({c.spectator ? 0 : (world.owner == id ? 2 : 1), bytes, id});
  }
  std::vector<PlayerId> closed;
  if (total <= cap) return closed;
  std::sort(queues.begin(), queues.end(), [](const Queue& a, const Queue& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.bytes > b.bytes;
  });
  for (const Queue& q : queues) {
    if (total <= cap) break;
    // Closing a client with an empty queue would free nothing.
    if (q.bytes == 0) continue;
    const ConnectedClient& c = world.clients.at(q.id);
    core::log("quarn_server")
        ->warn("code dei client oltre {} byte in tutto: chiuso {} [{}] ({}{}), {} byte in coda", cap, c.name,
               protocol::short_identity_hex(q.id), c.address, c.spectator ? ", spettatore" : "", q.bytes);
    if (c.connection) c.connection->close(kCloseQueuesFull, kQueuesFullReason);
    // Counted as freed at once, so no more clients are closed than needed. With a cap of 100 and
    // queues of 30 (spectator), 80 (player) and 20 (owner), the total of 130 drops to 100 after
    // the spectator and the loop stops.
    total -= q.bytes;
    closed.push_back(q.id);
  }
  return closed;
}

// Returns true only on the call that starts the game, because it sets game_started itself. Enough
// clients must have a home, and each client that is not a spectator must have finished loading.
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
