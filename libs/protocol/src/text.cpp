/*
 * Finds, trims and splits on Unicode white space in UTF-8 text without allocating new strings for
 * the pieces. Everything rests on white_space_at, which returns the byte width of the space at an
 * index, or 0, and so serves as both test and step. The returned views point into the caller's
 * text, which must outlive them.
 */
#include "quarn/protocol/text.hpp"

#include <cstdint>

namespace quarn::protocol {

namespace {

// Decodes the code point at s[i] (s is valid UTF-8 or treated byte-wise).
std::uint32_t code_point_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) -> std::uint32_t {
    // Continuation bytes beyond the end read as 0, so a cut-off character does not cause a read
    // past the view.
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) & 0x3Fu : 0u;
  };
  if (c < 0x80) {
    len = 1;
    return c;
  }
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    // The bytes C2 A0 give (2 << 6) | 0x20 = 0xA0, the no-break space.
    return ((c & 0x1Fu) << 6) | cont(1);
  }
  if ((c & 0xF0) == 0xE0) {
    len = 3;
    return ((c & 0x0Fu) << 12) | (cont(1) << 6) | cont(2);
  }
  len = 4;
  return ((c & 0x07u) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
}

bool is_white(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

std::size_t white_space_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  std::size_t len = 1;
  const std::uint32_t cp = code_point_at(s, i, len);
  // Refuses a character whose announced length runs past the end.
  if (i + len > s.size()) return 0;
  return is_white(cp) ? len : 0;
}

std::string_view trim_white(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    const std::size_t w = white_space_at(s, b);
    if (!w) break;
    b += w;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Step back to the start of the previous character.
    std::size_t k = e - 1;
    while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    const std::size_t w = white_space_at(s, k);
    // The space must end exactly at e, or stray bytes would be trimmed with it.
    if (!w || k + w != e) break;
    e = k;
  }
  return s.substr(b, e - b);
}

std::vector<std::string_view> split_white(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size()) {
      const std::size_t w = white_space_at(s, i);
      if (!w) break;
      i += w;
    }
    if (i >= s.size()) break;
    const std::size_t start = i;
    while (i < s.size() && !white_space_at(s, i)) ++i;
    out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Touches only A to Z, so the bytes of accented letters stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace quarn::protocol
