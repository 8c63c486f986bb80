#include "quarn/server/identity.hpp"

#include <sodium.h>

#include <vector>

namespace quarn::server {
namespace {

// Decodes one UTF-8 scalar at `i` (input is valid UTF-8: decoded texts are checked).
char32_t next_scalar(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 1;
  if (i + static_cast<std::size_t>(len) > s.size()) len = 1;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
  for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3f);
  i += static_cast<std::size_t>(len);
  return c;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Characters that could break a log line or reorder the text around a name:
// C0 and C1 controls (NEL included), the line and paragraph separators, bidi controls.
bool is_dropped(char32_t c) {
  if (c < 0x20 && !is_unicode_space(c)) return true;
  if (c == 0x7f || (c >= 0x80 && c <= 0x9f)) return true;
  if (c == 0x2028 || c == 0x2029) return true;
  if (c == 0x061c || c == 0x200e || c == 0x200f) return true;
  if (c >= 0x202a && c <= 0x202e) return true;
  if (c >= 0x2066 && c <= 0x2069) return true;
  return false;
}

}  // namespace

std::string sanitize_player_name(std::string_view text) {
  struct Piece {
    std::string_view bytes;
    char32_t c;
  };
  std::vector<Piece> kept;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = next_scalar(text, i);
    // Line breaks inside a name become nothing, like other controls.
    if (is_dropped(c) || (c != 0x20 && c != 0x09 && c < 0x20)) continue;
    kept.push_back({text.substr(start, i - start), c});
  }
  std::size_t first = 0;
  std::size_t last = kept.size();
  while (first < last && is_unicode_space(kept[first].c)) ++first;
  while (last > first && is_unicode_space(kept[last - 1].c)) --last;
  if (first == last) return "Anon";
  std::string out;
  for (std::size_t k = first; k < last && k - first < kMaxNameChars; ++k) {
    // Tabs would break column-aligned logs: show them as a space.
    out += kept[k].c == 0x09 ? std::string_view(" ") : kept[k].bytes;
  }
  return out;
}

bool is_password_verifier(std::string_view text) { return text.starts_with("$argon2id$"); }

core::Result<std::string> make_password_verifier(std::string_view clear) {
  if (sodium_init() < 0) return core::Error("libsodium non disponibile");
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, clear.data(), clear.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return core::Error("memoria insufficiente per la verifica della password");
  }
  return std::string(out);
}

bool password_matches(const std::string& verifier, std::string_view offered) {
  if (sodium_init() < 0 || !is_password_verifier(verifier)) return false;
  return crypto_pwhash_str_verify(verifier.c_str(), offered.data(), offered.size()) == 0;
}

}  // namespace quarn::server
