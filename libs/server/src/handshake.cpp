#include "quarn/server/handshake.hpp"

namespace quarn::server {

using protocol::RejectReason;
using protocol::Role;

std::variant<Admission, RejectReason> check_hello(SharedWorld& world, const protocol::Hello& hello,
                                                  const protocol::Nonce& nonce, const PlayerId& player,
                                                  const std::optional<Role>& account_role, bool password_ok) {
  if (hello.protocol_version != protocol::PROTOCOL_VERSION) {
    return RejectReason(RejectReason::VersionMismatch{protocol::PROTOCOL_VERSION});
  }
  if (!account_role && !protocol::verify_signature(hello.public_key, nonce, hello.signature)) {
    return RejectReason(RejectReason::BadSignature{});
  }
  WorldGuard w(world);
  if (w->config.password && !password_ok) return RejectReason(RejectReason::WrongPassword{});
  const bool owner_free = !w->owner.has_value();
  Role role = Role::User;
  if (account_role) {
    role = *account_role;
  } else if (w->owner == player || (owner_free && !hello.spectator)) {
    role = Role::Superadmin;
  }
  if (w->maintenance && role == Role::User) return RejectReason(RejectReason::Maintenance{});
  const bool admitted_anyway = w->player_names.contains(player) || w->clients.contains(player) || hello.spectator;
  if (!admitted_anyway) {
    if (w->clients.size() >= w->config.max_players) return RejectReason(RejectReason::ServerFull{});
    if (w->game_started && !w->config.late_join) return RejectReason(RejectReason::GameAlreadyStarted{});
  }
  // Role and ownership are decided together, so two first joins cannot both become superadmin.
  if (!account_role && owner_free && !hello.spectator) w->owner = player;
  return Admission{role};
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
