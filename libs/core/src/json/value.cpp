/*
 * Builds, searches, compares and normalises JSON trees, and turns byte offsets into line and
 * column. One type tag says which field of a Value counts. Objects are plain vectors of members in
 * insertion order, so duplicates can exist; lookup and canonicalize both let the last one win.
 */
#include "quarn/core/json/value.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quarn::core::json {

Value Value::null() { return {}; }

Value Value::from_bool(bool b) {
  Value v;
  v.type = Type::Bool;
  v.boolean = b;
  return v;
}

Value Value::from_unsigned(std::uint64_t x) {
  Value v;
  v.type = Type::Unsigned;
  v.u = x;
  return v;
}

// Type::Negative is kept for values below zero. Without this, 5 built from a signed and from an
// unsigned source would compare unequal.
Value Value::from_signed(std::int64_t x) {
  if (x >= 0) return from_unsigned(static_cast<std::uint64_t>(x));
  Value v;
  v.type = Type::Negative;
  v.i = x;
  return v;
}

Value Value::from_double(double x) {
  Value v;
  v.type = Type::Float;
  v.d = x;
  return v;
}

Value Value::from_float(float x) {
  Value v = from_double(static_cast<double>(x));
  // Tells the writer to use the shortest digits for a float: 0.1f prints as 0.1 and not as
  // 0.10000000149011612.
  v.single = true;
  return v;
}

Value Value::from_string(std::string s) {
  Value v;
  v.type = Type::String;
  v.string = std::move(s);
  return v;
}

Value Value::array() {
  Value v;
  v.type = Type::Array;
  return v;
}

Value Value::object() {
  Value v;
  v.type = Type::Object;
  return v;
}

const Value* Value::find(std::string_view key) const {
  // Searches from the back so that the last of several equal keys is found.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

Value* Value::find(std::string_view key) {
  // Casting const away is sound because this overload is only reached through a non-const object.
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

// Does not look for an existing key. The returned reference is good until the next add, which may
// move the members.
Value& Value::add(std::string key, Value v) {
  members.push_back(Member{std::move(key), std::move(v), 0});
  return members.back().value;
}

Value& Value::push(Value v) {
  items.push_back(std::move(v));
  return items.back();
}

// Integers above 2^53 may be rounded; values that are not numbers give 0.0.
double Value::as_double() const {
  switch (type) {
    case Type::Unsigned: return static_cast<double>(u);
    case Type::Negative: return static_cast<double>(i);
    case Type::Float: return d;
    default: return 0.0;
  }
}

// Strict comparison: integer 1 differs from float 1.0, and objects must hold their members in the
// same order. Canonicalize both sides first if order should not count. Byte ranges and the single
// flag are ignored.
bool operator==(const Value& a, const Value& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case Type::Null: return true;
    case Type::Bool: return a.boolean == b.boolean;
    case Type::Unsigned: return a.u == b.u;
    case Type::Negative: return a.i == b.i;
    case Type::Float: return a.d == b.d;
    case Type::String: return a.string == b.string;
    case Type::Array: return a.items == b.items;
    case Type::Object:
      if (a.members.size() != b.members.size()) return false;
      for (std::size_t k = 0; k < a.members.size(); ++k) {
        if (a.members[k].key != b.members[k].key || !(a.members[k].value == b.members[k].value)) return false;
      }
      return true;
  }
  return false;
}

// Sorts the members of every object in the tree by key and drops duplicates; array order is kept.
void canonicalize(Value& v) {
  for (auto& item : v.items) canonicalize(item);
  if (v.type != Type::Object) return;
  for (auto& m : v.members) canonicalize(m.value);
  // The sort must be stable, since the step below relies on equal keys keeping their text order.
  std::stable_sort(v.members.begin(), v.members.end(),
                   [](const Member& x, const Member& y) { return x.key < y.key; });
  // Of a run of equal keys the last one (the later in the text) stays.
  std::vector<Member> unique;
  unique.reserve(v.members.size());
  // Members b:1, a:2, b:3 are sorted to a:2, b:1, b:3, and b:3 then overwrites b:1.
  for (auto& m : v.members) {
    if (!unique.empty() && unique.back().key == m.key) unique.back() = std::move(m);
    else unique.push_back(std::move(m));
  }
  v.members = std::move(unique);
}

// Counts bytes, not characters, before the offset. In "ab\ncd" offset 4 covers the newline and the
// c, giving column 1 of the second line.
Position position_of(std::string_view text, std::size_t offset) {
  Position p;
  offset = std::min(offset, text.size());
  for (std::size_t k = 0; k < offset; ++k) {
    if (text[k] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return p;
}

std::string position_suffix(std::string_view text, std::size_t offset) {
  const Position p = position_of(text, offset);
  return fmt::format(" at line {} column {}", p.line, p.column);
}

}  // namespace quarn::core::json
