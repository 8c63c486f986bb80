#pragma once
// Server texts made safe to show, once, where they enter the client (the
// network pump): chat lines, notices, names, the directory and guild texts.
// Control characters (line breaks and tabs too) become spaces, so a line
// stays one row; directional overrides and isolates (U+202A–202E,
// U+2066–2069), with which a name could be shown reversed or spoofed, are
// dropped; invalid UTF-8 becomes U+FFFD; and a text is cut to a bound, its
// last kept character then being "…". The work is bounded by the cap, not by
// the text's size.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::plugins::chat {

// The server's own bound on a chat line, in characters (Unicode scalars).
inline constexpr std::size_t kMaxShownText = 400;
// Player, guild and village names.
inline constexpr std::size_t kMaxShownName = 32;

// At most `max_scalars` characters, the last of them "…" when the text was longer.
std::string display_text(std::string_view text, std::size_t max_scalars);

// The number of Unicode scalars of valid UTF-8 text.
std::size_t scalar_count(std::string_view text);

}  // namespace quarn::plugins::chat
