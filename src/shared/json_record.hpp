#pragma once
// Reading JSON records by one rule, shared by the settings file, the account
// file and the account service's replies: members in any order, members the
// record does not know skipped, a member given twice "duplicate field `{}`",
// a missing required member "missing field `{}`", and any error rejecting the
// whole document. Error texts come from core/json/messages (the same wording
// as every other JSON reader of the project) and end with their position.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quarn/core/json/messages.hpp"
#include "quarn/core/json/value.hpp"
#include "quarn/core/result.hpp"

namespace quarn::net {

// A failure inside a document: the message and the byte offset it is reported at.
struct JsonError {
  std::string message;
  std::size_t offset = 0;
};
using JsonStatus = std::optional<JsonError>;  // none: read

JsonStatus json_error(const core::json::Value& at, std::string message);

// One member a record knows.
struct JsonField {
  std::string_view name;
  std::function<JsonStatus(const core::json::Value&)> read;
  bool required = false;
  bool null_is_absent = false;  // an optional member given as null keeps the field's default
};

// Reads the members of an object by the rule above; `expected` names the
// record in the type error of a value that is not an object.
JsonStatus read_object(const core::json::Value& v, std::span<const JsonField> fields, std::string_view expected);

JsonStatus read_string(const core::json::Value& v, std::string& out);
JsonStatus read_bool(const core::json::Value& v, bool& out);
// Any JSON number, integers included, rounded to single precision.
JsonStatus read_f32(const core::json::Value& v, float& out);

// An integer within the type's range.
template <typename T>
  requires std::is_unsigned_v<T>
JsonStatus read_uint(const core::json::Value& v, T& out, std::string_view type_name) {
  using core::json::Type;
  if (v.type == Type::Unsigned && v.u <= std::numeric_limits<T>::max()) {
    out = static_cast<T>(v.u);
    return std::nullopt;
  }
  if (v.is_integer()) return json_error(v, core::json::invalid_value(v, type_name));
  return json_error(v, core::json::invalid_type(v, type_name));
}

// A string equal to one of the names (exactly); the enumeration is its index.
template <typename E>
JsonStatus read_enum(const core::json::Value& v, E& out, std::span<const std::string_view> names) {
  if (!v.is_string()) return json_error(v, core::json::invalid_type(v, "a variant name"));
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == v.string) {
      out = static_cast<E>(i);
      return std::nullopt;
    }
  }
  return json_error(v, core::json::unknown_variant(v.string, names));
}

// A field reader for an optional member: absent and null both leave none.
template <typename T, typename Read>
std::function<JsonStatus(const core::json::Value&)> optional_of(std::optional<T>& out, Read read) {
  return [&out, read](const core::json::Value& v) -> JsonStatus {
    T value{};
    if (auto e = read(v, value)) return e;
    out = std::move(value);
    return std::nullopt;
  };
}

// Parses exactly one JSON value from the text and reads it; the error's
// text ends with " at line {} column {}".
core::Status read_json_document(std::string_view text,
                                const std::function<JsonStatus(const core::json::Value&)>& read);

}  // namespace quarn::net
