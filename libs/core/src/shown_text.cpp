/*
 * Prepares text for display: invalid UTF-8 becomes U+FFFD, control characters become spaces,
 * certain bidi marks vanish, and the length is bounded in scalars.
 */
#include "quarn/core/shown_text.hpp"

#include <algorithm>
#include <cstdint>

#include "quarn/core/utf8.hpp"

namespace quarn::core {

namespace {

bool is_control(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
bool is_dropped_bidi(std::uint32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200F || c == 0x061C;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

}  // namespace

std::string shown_text(std::string_view text, ShownTextRules rules) {
  const std::size_t max_scalars = rules.max_scalars;
  std::string out;
  if (max_scalars == 0) return out;
  // A scalar takes at most four bytes; the comparison comes first so that the multiplication
  // cannot overflow.
  out.reserve(std::min(text.size(), max_scalars < kUnboundedText / 4 ? max_scalars * 4 : text.size()));
  std::size_t count = 0;
  std::size_t cut = 0;  // where "…" goes should the text run past the bound
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Scan r = utf8_scan(text, i);
    std::string_view piece = r.valid ? text.substr(i, r.len) : kReplacement;
    if (r.valid) {
      const std::uint32_t c = utf8_decode(text, i, r.len);
      if (is_dropped_bidi(c)) piece = {};
      if (is_control(c) && !(rules.keep_line_breaks && (c == '\n' || c == '\t'))) piece = " ";
      // A line break of "\r\n" is one line break.
      if (rules.keep_line_breaks && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') piece = {};
    }
    i += r.len;
    if (piece.empty()) continue;
    // Only a further visible piece triggers the cut, so text of exactly max_scalars stays whole.
    // The ellipsis replaces the last allowed piece: "abcd" with a bound of 3 gives "ab…".
    if (count == max_scalars) {
      out.resize(cut);
      out += kEllipsis;
      return out;
    }
    if (count + 1 == max_scalars) cut = out.size();
    out += piece;
    ++count;
  }
  return out;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  // Counts the bytes that are not continuation bytes, which equals the scalars only in valid
  // UTF-8.
  for (char ch : text) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return n;
}

}  // namespace quarn::core
