/*
 * Decides whether a client's hello is let in and prepares its welcome. check_hello gathers the
 * world's state into an AdmissionContext, lets protocol::decide_hello judge it, and on success
 * records a new owner and a pending admission. That pending entry holds a place until
 * end_admission takes it back, so each admitted hello that is not a spectator's needs one matching
 * call.
 */
#include "quarn/server/handshake.hpp"

#include "quarn/server/dispatch.hpp"

namespace quarn::server {

using protocol::RejectReason;
using protocol::Role;

std::variant<Admitted, RejectReason> check_hello(WorldState& world, const protocol::Hello& hello,
                                                 bool account_registry, const HelloChecks& checks) {
  protocol::AdmissionContext ctx;
  ctx.account_registry = account_registry;
  ctx.account = checks.account;
  ctx.password_required = world.config.password.has_value();
  ctx.password_ok = checks.password_ok;
  ctx.owner = world.owner;
  ctx.ownership_open = !world.loaded_from_save;
  ctx.maintenance = world.maintenance;
  ctx.known_player = [&world](const PlayerId& id) {
    return world.player_names.contains(id) || world.clients.contains(id) || world.admitting.contains(id);
  };
  std::size_t players = world.clients.size();
  for (const auto& [id, count] : world.admitting) {
    // A player both connected and being admitted takes one place, and so do several pending hellos
    // of one player. With 3 clients, and one of them plus one newcomer pending, the total is 4.
    if (!world.clients.contains(id)) ++players;
  }
  ctx.connected_players = static_cast<std::uint32_t>(std::min<std::size_t>(players, UINT32_MAX));
  ctx.max_players = world.config.max_players;
  ctx.game_started = world.game_started;
  ctx.late_join = world.config.late_join;
  auto verdict = protocol::decide_hello(hello, ctx);
  if (auto* reason = std::get_if<RejectReason>(&verdict)) return std::move(*reason);
  auto& admission = std::get<protocol::Admission>(verdict);
  // The console's identity is never a player's, whatever key a client shows.
  if (admission.player == kConsoleId) return RejectReason(RejectReason::BadSignature{});
  if (admission.becomes_owner) world.owner = admission.player;
  // Counted rather than flagged, because the same player can have more than one hello under way.
  if (!hello.spectator) ++world.admitting[admission.player];
  auto welcome = make_welcome(world, admission.player, admission.role);
  return Admitted{std::move(admission), std::move(welcome)};
}

void end_admission(WorldState& world, const PlayerId& player) {
  const auto it = world.admitting.find(player);
  if (it == world.admitting.end()) return;
  // The entry goes away with its last pending hello; a leftover zero would still count as a player
  // in check_hello.
  if (--it->second == 0) world.admitting.erase(it);
}

protocol::Welcome make_welcome(const WorldState& world, const PlayerId& player, Role role) {
  protocol::Welcome w;
  w.player = player;
  w.world_seed = world.config.world_seed;
  w.max_players = world.config.max_players;
  w.min_players = world.config.players_to_start;
  w.setting_a = world.config.start_day;
  w.setting_b = world.config.start_month;
  w.time_scale = world.config.time_rate;
  w.has_password = world.config.password.has_value();
  w.late_join = world.config.late_join;
  w.role = role;
  return w;
}

}  // namespace quarn::server
