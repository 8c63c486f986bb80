/*
 * Maps serialization error kinds to fixed English messages. The texts are string literals, so the
 * returned view stays valid, and a value that matches no case gets the generic text after the
 * switch.
 */
#include "quarn/core/serial/error.hpp"

namespace quarn::core::serial {

std::string_view error_text(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::UnexpectedEnd: return "Hit the end of buffer, expected more data";
    case ErrorKind::BadVarint: return "Found a varint that did not terminate within its width";
    case ErrorKind::BadBool: return "Found a bool that wasn't 0 or 1";
    case ErrorKind::BadUtf8: return "Tried to parse invalid utf-8";
    case ErrorKind::BadOption: return "Found an Option discriminant that wasn't 0 or 1";
    case ErrorKind::BadVariant: return "Found an enum variant index out of range";
    case ErrorKind::BufferFull: return "The serialize buffer is full";
  }
  return "unknown serialization error";
}

}  // namespace quarn::core::serial
