#pragma once
// The world's part of admitting a joining player: the protocol's admission
// decision (`protocol::decide_hello`) over what the world says at this moment.

#include <optional>
#include <variant>

#include "quarn/protocol/handshake.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

// What the connection learnt before taking the world lock: whether the offered
// password matched, and the account service's verdict (none when not asked).
struct HelloChecks {
  bool password_ok = false;
  std::optional<protocol::AccountVerdict> account;
};

// An admitted player and the Welcome it gets.
struct Admitted {
  protocol::Admission admission;
  protocol::Welcome welcome;
};

// Decides with the world lock held by the caller; an admitted first player
// of an ownerless world becomes its owner in the same lock section, so two
// first joins cannot both become superadmin. The Welcome is filled in that
// section too, from the configuration at that moment. An admitted player
// (not a spectator) holds a place in `admitting` until end_admission: when the
// join is recorded, or when the Welcome could not be sent.
std::variant<Admitted, protocol::RejectReason> check_hello(WorldState& world, const protocol::Hello& hello,
                                                           bool account_registry, const HelloChecks& checks);
void end_admission(WorldState& world, const PlayerId& player);

// The Welcome record from the world's configuration at this moment.
protocol::Welcome make_welcome(const WorldState& world, const PlayerId& player, protocol::Role role);

}  // namespace quarn::server
