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

// Decides under the world lock; an admitted first player of an ownerless
// world becomes its owner in the same lock section, so two first joins
// cannot both become superadmin.
std::variant<protocol::Admission, protocol::RejectReason> check_hello(SharedWorld& world, const protocol::Hello& hello,
                                                                      bool account_registry, const HelloChecks& checks);

// The Welcome record from the world's configuration at this moment.
protocol::Welcome make_welcome(const WorldState& world, const PlayerId& player, protocol::Role role);

}  // namespace quarn::server
