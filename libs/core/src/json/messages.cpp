/*
 * Builds the wording for errors found when a parsed JSON value does not fit what the caller
 * expects. The two type and value messages go through describe for what was found, and the two
 * unknown-name messages go through name_list for what was allowed. No position is added here.
 */
#include "quarn/core/json/messages.hpp"

#include <fmt/format.h>

#include "quarn/core/json/writer.hpp"

namespace quarn::core::json {

// Scalars show their content, while arrays and objects give only their kind, which keeps messages
// short whatever the input size.
std::string describe(const Value& v) {
  switch (v.type) {
    case Type::Null: return "null";
    case Type::Bool: return fmt::format("boolean `{}`", v.boolean ? "true" : "false");
    case Type::Unsigned: return fmt::format("integer `{}`", v.u);
    case Type::Negative: return fmt::format("integer `{}`", v.i);
    // format_double keeps a whole value recognisable as a float: 1.0 prints as `1.0`, not `1`.
    case Type::Float: return fmt::format("floating point `{}`", format_double(v.d));
    // quote escapes control characters, so a string with a newline still gives a one-line message.
    case Type::String: return "string " + quote(v.string);
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return "value";
}

// Two names give "`a` or `b`"; any other count uses the list form, so three give "one of `a`, `b`,
// `c`" and a single one gives "one of `a`".
std::string name_list(std::span<const std::string_view> names) {
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k) out += ", ";
    out += fmt::format("`{}`", names[k]);
  }
  return out;
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

std::string invalid_value(const Value& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(v), expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> fields) {
  return fmt::format("unknown field `{}`, expected {}", key, name_list(fields));
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  return fmt::format("unknown variant `{}`, expected {}", name, name_list(names));
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

}  // namespace quarn::core::json
