#pragma once
// JSON text writers. Pretty text: every member and element on its own line,
// two spaces of indentation per level, "{}" and "[]" for empty containers, no
// final line feed. Floats: the shortest text that reads back to the same value
// (single-precision values as singles), a whole value written without exponent
// keeping ".0", exponents for very large and very small magnitudes; a
// non-finite float is written as null.

#include <string>

#include "quarn/core/json/value.hpp"

namespace quarn::core::json {

std::string write_pretty(const Value& v);
std::string write_compact(const Value& v);

std::string format_double(double v);
std::string format_float(float v);
// The JSON string literal of s, with quotes.
std::string quote(std::string_view s);

}  // namespace quarn::core::json
