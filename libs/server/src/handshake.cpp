#include "quarn/server/handshake.hpp"

namespace quarn::server {

std::variant<Admission, RejectReason> check_hello(SharedWorld& world, const Hello& hello,
                                                  const std::array<std::uint8_t, 32>& nonce, const PlayerId& player,
                                                  const std::optional<std::uint8_t>& account_role, bool password_ok) {
  if (hello.protocol_version != PROTOCOL_VERSION) return RejectReason(reject::VersionMismatch{PROTOCOL_VERSION});
  if (!account_role && !verify_nonce_signature(hello.public_key, hello.signature, nonce)) {
    return RejectReason(reject::BadSignature{});
  }
  WorldGuard w(world);
  if (w->config.password && !password_ok) return RejectReason(reject::WrongPassword{});
  const bool owner_free = !w->owner.has_value();
  std::uint8_t role = 0;
  if (account_role) {
    role = *account_role;
  } else if (w->owner == player || (owner_free && !hello.spectator)) {
    role = 3;
  }
  if (w->maintenance && role == 0) return RejectReason(reject::Maintenance{});
  const bool admitted_anyway =
      w->player_names.contains(player) || w->clients.contains(player) || hello.spectator;
  if (!admitted_anyway) {
    if (w->clients.size() >= w->config.max_players) return RejectReason(reject::ServerFull{});
    if (w->game_started && !w->config.late_join) return RejectReason(reject::GameAlreadyStarted{});
  }
  if (!account_role && owner_free && !hello.spectator) w->owner = player;
  return Admission{role};
}

Welcome make_welcome(const WorldState& world, const PlayerId& player, std::uint8_t role) {
  Welcome w;
  w.player_id = player;
  w.world_seed = world.config.world_seed;
  w.max_players = world.config.max_players;
  w.players_to_start = world.config.players_to_start;
  w.start_day = world.config.start_day;
  w.start_month = world.config.start_month;
  w.time_rate = world.config.time_rate;
  w.has_password = world.config.password.has_value();
  w.late_join = world.config.late_join;
  w.role = role;
  return w;
}

}  // namespace quarn::server
