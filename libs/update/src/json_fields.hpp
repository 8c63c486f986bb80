#pragma once
// Typed reading of the update service's JSON: one object per document, every
// object free of repeated keys, unknown keys ignored, no nulls where a value is
// required. Errors read like the other JSON readers' ("missing field `path`")
// with the position in the text.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "quarn/core/json/messages.hpp"
#include "quarn/core/json/reader.hpp"
#include "quarn/core/result.hpp"

namespace quarn::update {

inline core::Error json_error(std::string message, std::string_view text, std::size_t offset) {
  return core::Error(message + core::json::position_suffix(text, offset));
}

// An object whose keys are all distinct; the first repeat is reported. One
// pass with a set: a reply may hold a million keys.
inline core::Status check_object(const core::json::Value& v, std::string_view text, std::string_view expected) {
  if (!v.is_object()) return json_error(core::json::invalid_type(v, expected), text, v.begin + 1);
  std::unordered_set<std::string_view> seen;
  seen.reserve(v.members.size());
  for (const core::json::Member& m : v.members) {
    if (!seen.insert(m.key).second) return json_error(core::json::duplicate_field(m.key), text, m.key_end);
  }
  return core::ok();
}

inline core::Result<core::json::Value> parse_json_object(std::string_view text) {
  auto root = core::json::parse(text);
  if (!root) return std::move(root).error();
  if (auto st = check_object(*root, text, "a map"); !st) return std::move(st).error();
  return root;
}

inline core::Result<const core::json::Value*> required(const core::json::Value& obj, std::string_view key,
                                                        std::string_view text) {
  const core::json::Value* v = obj.find(key);
  if (!v) return json_error(core::json::missing_field(key), text, obj.end);
  return v;
}

inline core::Result<std::string> string_field(const core::json::Value& obj, std::string_view key, std::string_view text) {
  auto v = required(obj, key, text);
  if (!v) return std::move(v).error();
  if (!(*v)->is_string()) return json_error(core::json::invalid_type(**v, "a string"), text, (*v)->begin + 1);
  return (*v)->string;
}

// Absent or null: none.
inline core::Result<std::optional<std::string>> optional_string(const core::json::Value& obj, std::string_view key,
                                                                 std::string_view text) {
  const core::json::Value* v = obj.find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return json_error(core::json::invalid_type(*v, "a string"), text, v->begin + 1);
  return std::optional<std::string>(v->string);
}

template <typename T>
core::Result<T> unsigned_field(const core::json::Value& obj, std::string_view key, std::string_view text) {
  auto v = required(obj, key, text);
  if (!v) return std::move(v).error();
  const core::json::Value& n = **v;
  if (n.type != core::json::Type::Unsigned) {
    return json_error(core::json::invalid_type(n, "a non-negative whole number"), text, n.begin + 1);
  }
  if (n.u > std::numeric_limits<T>::max()) {
    return json_error(core::json::invalid_value(n, "a number that fits its width"), text, n.begin + 1);
  }
  return static_cast<T>(n.u);
}

}  // namespace quarn::update
