/*
 * Works out the Gallery's column count and texts, and filters names by a typed query.
 * gallery_matches expects the result of gallery_query, since it folds the name but not the query.
 */
#include "dev/editor/gallery_layout.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "quarn/server/unicode_case.hpp"

namespace quarn::plugins::editor {

std::size_t gallery_columns(float width) {
  if (!std::isfinite(width) || width < kGalleryPitch) return 1;
  // 250 / 104 is about 2.4, so two columns; the cap keeps a huge width from overflowing the cast.
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::min(width / kGalleryPitch, 100000.0f)));
}

std::string cut_name(std::string_view name, std::size_t cut) {
  if (name.size() <= cut) return std::string(name);
  std::size_t n = cut;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return fmt::format("{}..", name.substr(0, n));
}

std::string gallery_counter(std::size_t next, std::size_t thumbs, std::size_t total) {
  return fmt::format("{}/{} render", std::min(next, thumbs), total);
}

namespace {

// Decodes one UTF-8 character at i (invalid bytes as themselves).
char32_t next_char(std::string_view s, std::size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + static_cast<std::size_t>(len) > s.size()) len = 1;
  // The mask keeps the lead byte's payload. For the hex bytes C2 A0, len is 2, C2 & 1F is 2, and
  // (2 << 6) | 20 gives A0.
  char32_t cp = len == 1 ? c : c & (0x3F >> (len - 1));
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return cp;
}

bool is_space(char32_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string gallery_query(std::string_view filter) {
  // first equals filter.size() until a non-space is seen, and last ends just past the final one,
  // so " ab " gives 1 and 3.
  std::size_t i = 0, first = filter.size(), last = 0;
  while (i < filter.size()) {
    const std::size_t at = i;
    if (!is_space(next_char(filter, i))) {
      if (first == filter.size()) first = at;
      last = i;
    }
  }
  if (first == filter.size()) return {};
  return server::unicode_fold(filter.substr(first, last - first));
}

bool gallery_matches(std::string_view name, std::string_view query) {
  return query.empty() || server::unicode_fold(name).find(query) != std::string::npos;
}

}  // namespace quarn::plugins::editor
