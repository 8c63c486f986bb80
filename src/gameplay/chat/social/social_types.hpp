#pragma once
// What other features use of the social panel (the server's player
// directory): the last directory received, which the network pump replaces
// whole, and the panel's open and rebuild flags.

#include <cstddef>
#include <optional>
#include <vector>

#include "quarn/protocol/server_msg.hpp"

namespace quarn::plugins::chat::social {

// The panel builds at most this many player entries at a time (the card shows
// about fifteen); further rows are reached a page at a time, so a directory of
// thousands costs one page's entities.
inline constexpr std::size_t kDirectoryPage = 100;
// The most rows a directory keeps; a server's further rows are dropped.
inline constexpr std::size_t kMaxDirectoryRows = 20000;

struct SocialUi {
  std::optional<protocol::PlayerId> selected;  // the unfolded player, by identity
  std::vector<protocol::PlayerDirectoryRow> rows;  // as the server sorted them
  std::size_t first = 0;  // the first row of the page that is built
  bool open = false;
  bool away_from_home = false;  // the camera was sent to a village from the panel
  bool dirty = false;           // the list must be rebuilt
};

}  // namespace quarn::plugins::chat::social
