/*
 * Steps through UTF-8 text one sequence at a time, repairs damaged text and turns a sequence into
 * its code point. utf8_lossy advances by the length utf8_scan reports, valid or not; utf8_decode
 * checks nothing and needs the length of a sequence already found valid.
 */
#include "utf8.hpp"

#include <cstdint>
#include <span>

#include "quarn/core/serial/reader.hpp"

namespace quarn::core {

Utf8Scan utf8_scan(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
  const std::uint8_t c = b(0);
  if (c < 0x80) return {1, true, false};
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    // The narrowed second byte rules out overlong forms (E0, F0), surrogates (ED) and values above
    // U+10FFFF (F4).
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, false, false};
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) return {k, false, true};
    const std::uint8_t x = b(k);
    const bool ok = k == 1 ? (x >= lo && x <= hi) : (x >= 0x80 && x <= 0xBF);
    // The offending byte is not consumed: E2 82 41 gives length 2, so the next scan starts at 41.
    if (!ok) return {k, false, false};
  }
  return {need, true, false};
}

bool is_valid_utf8(std::string_view s) {
  return serial::valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Scan r = utf8_scan(s, i);
    if (r.valid) {
      out.append(s.substr(i, r.len));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += r.len;
  }
  return out;
}

std::uint32_t utf8_decode(std::string_view s, std::size_t i, std::size_t len) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (len) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    // For example, E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

}  // namespace quarn::core
