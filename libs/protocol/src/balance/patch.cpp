/*
 * Changes and compares balances in their JSON form. A patch is merged into the JSON of an existing
 * balance and the result is read back through balance_from_value, so a patched balance passes the
 * same shape and range checks as any other. Dotted paths are a short way to write a patch for one
 * value, and balance_diff lists differences using the same paths.
 */
#include "quarn/protocol/balance/patch.hpp"

#include <fmt/format.h>

#include "quarn/core/json/reader.hpp"
#include "quarn/core/json/writer.hpp"
#include "quarn/protocol/balance/json.hpp"
#include "quarn/protocol/balance/state.hpp"

namespace quarn::protocol::balance {

namespace json = core::json;
using json::Value;

// Objects merge key by key; everything else, arrays included, is replaced whole. A null in the
// patch is stored as null and does not remove the key.
void merge_json(Value& target, const Value& patch) {
  if (!target.is_object() || !patch.is_object()) {
    target = patch;
    return;
  }
  bool added = false;
  for (const auto& m : patch.members) {
    if (Value* t = target.find(m.key)) {
      merge_json(*t, m.value);
    } else {
      target.add(m.key, m.value);
      added = true;
    }
  }
  // Replacing a value leaves the keys as they were, so the canonical form needs restoring only
  // after an addition.
  if (added) json::canonicalize(target);
}

// The input balance is never modified. A misspelt field is added by the merge and then refused as
// unknown when the result is read, so it cannot pass silently.
core::Result<Balance> patch_balance(const Balance& b, std::string_view patch_text) {
  auto patch = json::parse(patch_text);
  if (!patch) return core::Error(fmt::format("patch non è JSON valido: {}", patch.error().message()));
  json::canonicalize(*patch);
  Value merged = balance_to_value(b);
  merge_json(merged, *patch);
  auto result = balance_from_value(merged);
  if (!result) return core::Error(fmt::format("patch non applicabile: {}", result.error().message()));
  return result;
}

namespace {

// An empty path gives one empty segment, and "a." gives "a" and an empty one. The views refer to
// path, which must outlive them.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = path.find('.', start);
    out.push_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

Value path_patch(const std::vector<std::string_view>& segments, std::string_view value_text) {
  auto parsed = json::parse(value_text);
  // Text that is not valid JSON is taken as a plain string, so names need no quotes. Wrapping then
  // runs from the last segment outwards: work.chop_secs with 2.5 becomes
  // {"work":{"chop_secs":2.5}}.
  Value v = parsed ? std::move(*parsed) : Value::from_string(std::string(value_text));
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    Value wrap = Value::object();
    wrap.add(std::string(*it), std::move(v));
    v = std::move(wrap);
  }
  return v;
}

// Works from b's side: keys found only in a are not listed. Arrays that differ are reported whole,
// under the path of the array.
void diff(const Value& a, const Value& b, const std::string& prefix,
          std::vector<std::pair<std::string, std::string>>& out) {
  if (a.is_object() && b.is_object()) {
    for (const auto& m : b.members) {
      const std::string path = prefix.empty() ? m.key : fmt::format("{}.{}", prefix, m.key);
      if (const Value* am = a.find(m.key)) diff(*am, m.value, path, out);
      else out.emplace_back(path, json::write_compact(m.value));
    }
    return;
  }
  if (!(a == b)) out.emplace_back(prefix, json::write_compact(b));
}

}  // namespace

core::Result<Balance> set_balance_path(const Balance& b, std::string_view path, std::string_view value_text) {
  const Value root = balance_to_value(b);
  const auto segments = split_path(path);
  const Value* node = &root;
  // Each segment must already exist, so this can change a value but not add an entry for a kind
  // the balance lacks. Checking here lets the error name the segment that failed.
  for (const auto seg : segments) {
    const Value* next = node->is_object() ? node->find(seg) : nullptr;
    if (!next) return core::Error(fmt::format("percorso sconosciuto: {} (manca «{}»)", path, seg));
    node = next;
  }
  return patch_balance(b, json::write_compact(path_patch(segments, value_text)));
}

std::string path_patch_text(std::string_view path, std::string_view value_text) {
  return json::write_compact(path_patch(split_path(path), value_text));
}

std::vector<std::pair<std::string, std::string>> balance_diff(const Balance& first, const Balance& second) {
  std::vector<std::pair<std::string, std::string>> out;
  diff(balance_to_value(first), balance_to_value(second), "", out);
  return out;
}

std::string balance_summary() {
  const auto d = balance_diff(default_balance(), *current_balance());
  if (d.empty()) return "default";
  std::string out;
  for (const auto& [path, value] : d) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{}={}", path, value);
  }
  return out;
}

}  // namespace quarn::protocol::balance
