#pragma once
// Who a joining player is: player ids, display names, the nonce signature and
// the join password's verifier.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quarn/core/result.hpp"

namespace quarn::server {

using PlayerId = std::array<std::uint8_t, 32>;

// Display names: surrounding white space removed, control and bidirectional
// formatting characters dropped, at most 24 characters; "Anon" when empty.
inline constexpr std::size_t kMaxNameChars = 24;
std::string sanitize_player_name(std::string_view text);

// The player id of an account-verified player: BLAKE3 key derivation from its user id.
PlayerId account_player_id(std::string_view user_id);

// First four id bytes as eight lowercase hexadecimal digits, for log lines.
std::string short_identity_hex(const PlayerId& id);

// Ed25519 signature over exactly the 32 nonce bytes; false also for a key that is not a curve point.
bool verify_nonce_signature(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t, 64> signature,
                            std::span<const std::uint8_t, 32> nonce);

// Join passwords are kept as Argon2id verifiers in the standard PHC string form.
bool is_password_verifier(std::string_view text);
core::Result<std::string> make_password_verifier(std::string_view clear);
// Hashes the offered password with the verifier's salt and parameters; slow, run off the async workers.
bool password_matches(const std::string& verifier, std::string_view offered);

}  // namespace quarn::server
