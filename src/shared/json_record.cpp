/*
 * Checks parsed JSON values against the types a record expects and turns the first failure into a
 * message with a place. The readers return byte offsets; read_json_document, which holds the text,
 * turns them into a position suffix. Outputs are written as members are read, so a failed document
 * can leave a record partly filled.
 */
#include "shared/json_record.hpp"

#include "quarn/core/json/reader.hpp"
#include "quarn/core/serial/reader.hpp"

namespace quarn::net {

namespace json = core::json;

JsonStatus json_error(const json::Value& at, std::string message) { return JsonError{std::move(message), at.begin}; }

JsonStatus read_object(const json::Value& v, std::span<const JsonField> fields, std::string_view expected) {
  if (!v.is_object()) return json_error(v, json::invalid_type(v, expected));
  std::vector<bool> seen(fields.size(), false);
  for (const json::Member& m : v.members) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != m.key) continue;
      if (seen[i]) return JsonError{json::duplicate_field(m.key), m.key_end};
      // Marked before the null test, so a null counts as given: it satisfies `required`, and a
      // second one is still a duplicate.
      seen[i] = true;
      if (m.value.is_null() && fields[i].null_is_absent) break;
      if (auto e = fields[i].read(m.value)) return e;
      break;
    }
  }
  // Runs after the members are read, so a bad value is reported before a missing field; the first
  // missing one in `fields` order is named.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) return JsonError{json::missing_field(fields[i].name), v.end};
  }
  return std::nullopt;
}

JsonStatus read_string(const json::Value& v, std::string& out) {
  if (!v.is_string()) return json_error(v, json::invalid_type(v, "a string"));
  out = v.string;
  return std::nullopt;
}

JsonStatus read_bool(const json::Value& v, bool& out) {
  if (v.type != json::Type::Bool) return json_error(v, json::invalid_type(v, "a boolean"));
  out = v.boolean;
  return std::nullopt;
}

JsonStatus read_f32(const json::Value& v, float& out) {
  if (!v.is_number()) return json_error(v, json::invalid_type(v, "f32"));
  out = static_cast<float>(v.as_double());
  return std::nullopt;
}

core::Status read_json_document(std::string_view text, const std::function<JsonStatus(const json::Value&)>& read) {
  // Checked before parsing, so this error carries no position.
  if (!core::serial::valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
    return core::Error("testo non UTF-8");
  }
  json::Value root;
  json::SyntaxError syntax;
  if (!json::parse(text, root, syntax)) {
    return core::Error(syntax.message + json::position_suffix(text, syntax.offset));
  }
  if (auto e = read(root)) return core::Error(e->message + json::position_suffix(text, e->offset));
  return core::ok();
}

}  // namespace quarn::net
