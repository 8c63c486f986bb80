#pragma once
// How server code tells clients something: it never writes to a stream, it
// queues messages. A message is encoded once into a shared frame, so a
// broadcast costs one encoding whatever the number of clients.

#include <chrono>

#include "quarn/protocol/server_msg.hpp"
#include "quarn/server/client_queue.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

// The framed encoding, or null (logged) when the message cannot be encoded.
Frame encode_frame(const protocol::ServerMsg& msg);

void send_to_client(const ClientSender& client, const protocol::ServerMsg& msg);
// Every connected client, spectators and the originator included. World lock held.
void broadcast_to_clients(const WorldState& world, const protocol::ServerMsg& msg);
// The same with a frame encoded beforehand, outside the lock (null: nothing sent). World lock held.
void broadcast_frame(const WorldState& world, const Frame& frame);
// Queues each message in order.
void send_all(const ClientSender& client, const std::vector<protocol::ServerMsg>& msgs);
// Encodes the messages (a message that cannot be, logged, is left out) and
// puts them in order at a place held in a client's queue.
void fill_place(HeldPlace& place, const std::vector<protocol::ServerMsg>& msgs);

// The player list: rows sorted by name byte by byte (stable). World lock held.
protocol::ServerMsg::PlayerList online_player_list(const WorldState& world);
// The player list goes out coalesced: a change only marks it dirty
// (`player_list_dirty`), and each client is sent the latest list at most once
// per `kPlayerListPeriod`, however many changes came in between. A burst of
// joins then costs each client one list per period, not one per join.
inline constexpr std::chrono::seconds kPlayerListPeriod{1};
// The latest list to one client at once (a joining client). World lock held.
void send_player_list_now(WorldState& world, ConnectedClient& client, std::chrono::steady_clock::time_point now);
// The latest list to every client at once: the game's start, once per world. World lock held.
void broadcast_player_list(WorldState& world, std::chrono::steady_clock::time_point now);
// Sends the latest list to each client that has not got it and was last sent
// one at least a period ago; called once per load-status period. World lock held.
void flush_player_list(WorldState& world, std::chrono::steady_clock::time_point now);

// What all client queues together may hold; checked once per load-status period.
inline constexpr std::uint64_t kMaxTotalPendingBytes = 256ull << 20;
// While the open connections' queues hold more than `cap` bytes together,
// clients are closed (kCloseQueuesFull) and logged: spectators first, then
// players, the world's owner last, each group largest queue first, so that no
// player goes for a spectator's sake. The clients closed. World lock held.
std::vector<PlayerId> enforce_queue_total(const WorldState& world, std::uint64_t cap = kMaxTotalPendingBytes);

// True once, when enough players founded their capital and every non-spectator
// finished loading; sets `game_started`. World lock held.
bool ready_to_start(WorldState& world);

}  // namespace quarn::server
