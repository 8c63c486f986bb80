#include "quarn/server/handshake.hpp"

#include "quarn/server/dispatch.hpp"

namespace quarn::server {

using protocol::RejectReason;
using protocol::Role;

std::variant<protocol::Admission, RejectReason> check_hello(SharedWorld& world, const protocol::Hello& hello,
                                                            bool account_registry, const HelloChecks& checks) {
  WorldGuard w(world);
  protocol::AdmissionContext ctx;
  ctx.account_registry = account_registry;
  ctx.account = checks.account;
  ctx.password_required = w->config.password.has_value();
  ctx.password_ok = checks.password_ok;
  ctx.owner = w->owner;
  ctx.maintenance = w->maintenance;
  ctx.known_player = [&w](const PlayerId& id) { return w->player_names.contains(id) || w->clients.contains(id); };
  ctx.connected_players = static_cast<std::uint32_t>(std::min<std::size_t>(w->clients.size(), UINT32_MAX));
  ctx.max_players = w->config.max_players;
  ctx.game_started = w->game_started;
  ctx.late_join = w->config.late_join;
  auto verdict = protocol::decide_hello(hello, ctx);
  // The console's identity is never a player's, whatever key a client shows.
  if (auto* admitted = std::get_if<protocol::Admission>(&verdict); admitted && admitted->player == kConsoleId) {
    return RejectReason(RejectReason::BadSignature{});
  }
  if (auto* admitted = std::get_if<protocol::Admission>(&verdict); admitted && admitted->becomes_owner) {
    w->owner = admitted->player;
  }
  return verdict;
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
