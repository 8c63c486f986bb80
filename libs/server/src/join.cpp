#include <chrono>

#include "quarn/core/log.hpp"
#include "quarn/protocol/handshake.hpp"
#include "session.hpp"

namespace quarn::server {
namespace {

std::uint64_t unix_now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

}  // namespace

std::uint64_t join_world(ServerContext& ctx, const quic::ConnectionPtr& conn, const Identity& who,
                         const ClientSender& sender) {
  WorldGuard w(*ctx.world);
  const std::uint64_t connection_id = ++w->join_counter;
  std::optional<Territory> territory;
  if (auto it = w->territories.find(who.id); it != w->territories.end()) territory = it->second;
  std::optional<Vec3d> home;
  if (auto it = w->clients.find(who.id); it != w->clients.end() && it->second.home) {
    home = it->second.home;
  } else if (auto h = w->homes.find(who.id); h != w->homes.end()) {
    home = h->second;
  }
  w->player_names[who.id] = who.name;
  bool takeover = false;
  if (auto it = w->clients.find(who.id); it != w->clients.end()) {
    takeover = true;
    if (it->second.connection) it->second.connection->close(2, "sessione ripresa da un altro dispositivo");
    core::log("quarn_server")->info("{} [{}] subentra alla sessione precedente", who.name, protocol::short_identity_hex(who.id));
  }
  ConnectedClient entry;
  entry.territory = territory;
  entry.home = home;
  entry.name = who.name;
  entry.sender = sender;
  entry.connection_id = connection_id;
  entry.connection = conn;
  entry.spectator = who.spectator;
  entry.role = who.role;
  w->clients.insert_or_assign(who.id, std::move(entry));

  auto& meta = w->chat.roster[who.id];
  const bool fresh = meta.name.empty() && meta.last_seen_unix == 0;
  meta.name = who.name;
  meta.last_seen_unix = unix_now();
  if (fresh) meta.first_game_time = w->game_time;
  w->world_dirty = true;
  (void)takeover;
  return connection_id;
}

void leave_world(ServerContext& ctx, const Identity& who, std::uint64_t connection_id) {
  WorldGuard w(*ctx.world);
  auto it = w->clients.find(who.id);
  if (it == w->clients.end() || it->second.connection_id != connection_id) return;
  if (it->second.home) w->homes[who.id] = *it->second.home;
  w->clients.erase(it);
  if (auto m = w->chat.roster.find(who.id); m != w->chat.roster.end()) m->second.last_seen_unix = unix_now();
  w->world_dirty = true;
}

core::Result<bool> dispatch_frame(ServerContext&, const PlayerId&, std::span<const std::uint8_t>) {
  return core::Error("messaggio del client non riconosciuto");
}

}  // namespace quarn::server
