#pragma once
// The player's permanent identity: an Ed25519 key whose 32-byte seed lives in
// "identity.key" (exactly 32 raw bytes, owner-only). The file is created only
// when there is none; a file that cannot be read, or holds another number of
// bytes, is reported and left alone (the run then uses a key of its own that
// is not saved), so a player's identity is never replaced behind their back.

#include <filesystem>
#include <optional>
#include <string>

#include "quarn/protocol/handshake.hpp"

namespace quarn::net {

inline constexpr std::string_view kIdentityFile = "identity.key";

struct LoadedIdentity {
  protocol::Identity keys;
  // Why the stored key could not be used, when a temporary one stands in.
  std::optional<std::string> problem;
};

LoadedIdentity load_or_create_identity(const std::filesystem::path& dir);

}  // namespace quarn::net
