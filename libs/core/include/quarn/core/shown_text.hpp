#pragma once
// Outside texts (a server's, a peer's) made safe to show or to log, once,
// where they enter: control characters become spaces, so a line stays one
// row and a terminal is never driven through it; directional overrides,
// embeddings and isolates (U+202A–202E, U+2066–2069), and the right-to-left
// marks U+200F and U+061C, with which a name or a number could be shown
// reversed or reordered unseen, are dropped; invalid UTF-8 becomes U+FFFD;
// and a text is cut to a bound, its last kept character then being "…".
//
// The left-to-right mark U+200E stays: the text layer runs the bidirectional
// algorithm on every paragraph, and an invisible left-to-right mark can only
// keep neighbouring letters and digits in their reading order there (it
// makes digits left-to-right text, whose order is what they read), while an
// invisible right-to-left mark between digits makes "123" read "321".

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace quarn::core {

inline constexpr std::size_t kUnboundedText = std::numeric_limits<std::size_t>::max();

struct ShownTextRules {
  std::size_t max_scalars = kUnboundedText;
  bool keep_line_breaks = false;  // line feeds and tabs stay, "\r\n" becomes "\n" (split later)
};

// At most `rules.max_scalars` characters, the last of them "…" when the text was longer.
std::string shown_text(std::string_view text, ShownTextRules rules);
inline std::string shown_text(std::string_view text, std::size_t max_scalars) {
  return shown_text(text, ShownTextRules{max_scalars, false});
}

// The number of Unicode scalars of valid UTF-8 text.
std::size_t scalar_count(std::string_view text);

}  // namespace quarn::core
