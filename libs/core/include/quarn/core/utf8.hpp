#pragma once
// UTF-8 checks for environment values and path texts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::core {

// How the bytes at s[i] read: a valid sequence of `len` bytes, or an invalid
// one whose longest valid-looking prefix is `len` bytes (at least 1), with
// `truncated` when only the end of s cut that prefix short.
struct Utf8Scan {
  std::size_t len;
  bool valid;
  bool truncated;
};
Utf8Scan utf8_scan(std::string_view s, std::size_t i);

// The scalar of the valid sequence of `len` bytes at s[i] (as utf8_scan found it).
std::uint32_t utf8_decode(std::string_view s, std::size_t i, std::size_t len);

bool is_valid_utf8(std::string_view s);

// The text with every invalid sequence replaced by U+FFFD (one per maximal
// invalid subpart).
std::string utf8_lossy(std::string_view s);

}  // namespace quarn::core
