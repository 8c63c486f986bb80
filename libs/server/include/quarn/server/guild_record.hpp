#pragma once
// One guild as the world keeps it and the world file stores it.

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/protocol/types.hpp"

namespace quarn::server {

struct Guild {
  std::uint64_t id = 0;
  std::string name;  // trimmed, case kept; 1 to kGuildNameMax characters
  protocol::PlayerId founder{};
  std::vector<protocol::PlayerId> members;      // in joining order; the founder first
  std::vector<protocol::PlayerId> invitations;  // in inviting order, no repeats
  bool operator==(const Guild&) const = default;
};

inline constexpr std::size_t kGuildNameMax = 24;
inline constexpr std::size_t kGuildMembersMax = 24;

}  // namespace quarn::server
