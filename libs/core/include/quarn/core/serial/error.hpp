#pragma once
// Failure kinds of the compact binary codec. A decode yields the whole value or
// exactly one of these; the texts are what logs and peers see.

#include <cstdint>
#include <string_view>

namespace quarn::core::serial {

enum class ErrorKind : std::uint8_t {
  UnexpectedEnd,
  BadVarint,
  BadBool,
  BadUtf8,
  BadOption,
  BadVariant,
  BufferFull,
};

std::string_view error_text(ErrorKind kind);

}  // namespace quarn::core::serial
