#pragma once
// The admission checks of a joining player, apart from the transport.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "quarn/protocol/handshake.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

struct Admission {
  protocol::Role role = protocol::Role::User;
};

// Version, signature (unless the account service vouched), password, maintenance,
// capacity and late join, in that order. Without an account registry the role is
// decided here, and the first accepted non-spectator of an ownerless world becomes
// its owner in the same lock section. `password_ok` is the result of checking the
// offered password against the verifier (computed off the async workers).
std::variant<Admission, protocol::RejectReason> check_hello(SharedWorld& world, const protocol::Hello& hello,
                                                            const protocol::Nonce& nonce, const PlayerId& player,
                                                            const std::optional<protocol::Role>& account_role,
                                                            bool password_ok);

// The Welcome record from the world's configuration at this moment.
protocol::Welcome make_welcome(const WorldState& world, const PlayerId& player, protocol::Role role);

}  // namespace quarn::server
