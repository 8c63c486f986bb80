#pragma once
// The admission checks of a joining player, apart from the transport.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "quarn/server/handshake_wire.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server {

struct Admission {
  std::uint8_t role = 0;
};

// Version, signature (unless the account service vouched), password, maintenance,
// capacity and late join, in that order. Without an account registry the role is
// decided here, and the first accepted non-spectator of an ownerless world becomes
// its owner in the same lock section. `password_ok` is the result of checking the
// offered password against the verifier (computed off the async workers).
std::variant<Admission, RejectReason> check_hello(SharedWorld& world, const Hello& hello,
                                                  const std::array<std::uint8_t, 32>& nonce, const PlayerId& player,
                                                  const std::optional<std::uint8_t>& account_role, bool password_ok);

// The Welcome record from the world's configuration at this moment.
Welcome make_welcome(const WorldState& world, const PlayerId& player, std::uint8_t role);

}  // namespace quarn::server
