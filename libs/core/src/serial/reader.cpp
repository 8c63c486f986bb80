/*
 * Decodes variable-length integers and length-prefixed strings, and validates UTF-8. Errors are
 * recorded in the Reader: a failed varint() returns 0 and a failed string() returns an empty
 * string, so callers must ask failed() to tell these from real values.
 */
#include "quarn/core/serial/reader.hpp"

namespace quarn::core::serial {

std::uint64_t Reader::varint(unsigned width_bits) {
  // For 64 bits this gives 10 bytes with 1 bit left for the last; for 16 bits, 3 bytes with 2
  // bits.
  const unsigned max_bytes = (width_bits + 6) / 7;
  const unsigned last_bits = width_bits - 7 * (max_bytes - 1);
  std::uint64_t value = 0;
  for (unsigned k = 0; k < max_bytes; ++k) {
    const std::uint8_t b = u8();
    if (failed()) return 0;
    if (k == max_bytes - 1) {
      // Refuses excess value bits and also a set continuation bit in the last byte.
      if (b >= (1u << last_bits)) {
        fail(ErrorKind::BadVarint);
        return 0;
      }
      return value | (static_cast<std::uint64_t>(b) << (7 * k));
    }
    value |= static_cast<std::uint64_t>(b & 0x7f) << (7 * k);
    if ((b & 0x80) == 0) return value;
  }
  return value;  // not reached: the last byte returns above
}

std::string Reader::string() {
  const std::uint64_t n = varint(64);
  if (failed()) return {};
  // Compared as 64 bits, before the cast to size_t could shorten n.
  if (n > remaining()) {
    fail(ErrorKind::UnexpectedEnd);
    return {};
  }
  const auto bytes = raw(static_cast<std::size_t>(n));
  if (!valid_utf8(bytes)) {
    fail(ErrorKind::BadUtf8);
    return {};
  }
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool valid_utf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint8_t lo = 0x80, hi = 0xbf;  // bounds of the second byte
    // 0xc0 and 0xc1 could only start overlong forms. The narrowed second-byte bounds shut out
    // overlong forms after 0xe0 and 0xf0, surrogates after 0xed, and values above U+10FFFF after
    // 0xf4.
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      return false;
    }
    if (i + len > n) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace quarn::core::serial
