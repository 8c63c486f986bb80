#pragma once
// Display names of joining players and the join password's verifier.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quarn/core/result.hpp"
#include "quarn/protocol/types.hpp"

namespace quarn::server {

using protocol::PlayerId;

// Display names: surrounding white space removed, control characters (C0 and
// C1), line and paragraph separators and bidirectional formatting characters
// dropped, at most 24 characters; "Anon" when empty.
inline constexpr std::size_t kMaxNameChars = 24;
std::string sanitize_player_name(std::string_view text);

// Join passwords are kept as Argon2id verifiers in the standard PHC string form.
bool is_password_verifier(std::string_view text);
core::Result<std::string> make_password_verifier(std::string_view clear);
// Hashes the offered password with the verifier's salt and parameters; slow, run off the async workers.
bool password_matches(const std::string& verifier, std::string_view offered);

}  // namespace quarn::server
