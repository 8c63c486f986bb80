#pragma once
// Strict JSON reader. Exactly one value, surrounded only by blanks (space, tab,
// carriage return, line feed); arrays and objects nest at most 127 deep.
// Errors read "<what> at line {} column {}" (for example
// "trailing comma at line 3 column 1"). A number whose value overflows a double
// is refused ("number out of range"), so no infinite value ever comes out of a
// parse.

#include <string_view>

#include "quarn/core/json/value.hpp"
#include "quarn/core/result.hpp"

namespace quarn::core::json {

inline constexpr int kMaxDepth = 127;

// A parse that failed: the message without the position, and the byte offset
// the position is reported at.
struct SyntaxError {
  std::string message;
  std::size_t offset = 0;
};

// Members stay in text order, repeated keys kept (see canonicalize).
Result<Value> parse(std::string_view text);

// As parse, with the failure kept apart from its position.
bool parse(std::string_view text, Value& out, SyntaxError& error);

}  // namespace quarn::core::json
