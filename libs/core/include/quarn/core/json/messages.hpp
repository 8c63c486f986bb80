#pragma once
// The texts of typed JSON reading errors, shared by every reader of a JSON
// record (balance, composite models, settings), so that all report alike:
// "invalid type: integer `3`, expected a string", "missing field `name`", ...

#include <span>
#include <string>
#include <string_view>

#include "quarn/core/json/value.hpp"

namespace quarn::core::json {

// "integer `5`", "floating point `1.0`", "boolean `true`", "null", "sequence",
// "map", or string "text".
std::string describe(const Value& v);

// "`a` or `b`" for two names, otherwise "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

std::string invalid_type(const Value& v, std::string_view expected);
std::string invalid_value(const Value& v, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string unknown_field(std::string_view key, std::span<const std::string_view> fields);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);

}  // namespace quarn::core::json
