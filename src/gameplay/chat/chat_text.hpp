#pragma once
// The bounds of server texts as the chat, the directory and the guilds show
// them (cleaned with core::shown_text where they enter, the network pump).

#include <cstddef>

namespace quarn::plugins::chat {

// The server's own bound on a chat line, in characters (Unicode scalars).
inline constexpr std::size_t kMaxShownText = 400;
// Player, guild and village names.
inline constexpr std::size_t kMaxShownName = 32;

}  // namespace quarn::plugins::chat
