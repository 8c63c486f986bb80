#pragma once
// JSON values as the project reads and writes them.
//
// A number keeps how it was written: an unsigned integer, a negative integer,
// or a float (anything with a fraction or an exponent, or an integer too large
// for 64 bits). Objects keep their members as parsed, in text order and with
// repeated keys, so that readers can report duplicates and positions;
// `canonicalize` turns them into the byte-ordered, unique-key form on which
// merges and comparisons work. Each value remembers the byte offsets of its
// text (begin, end) when it came from a parse.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::core::json {

enum class Type : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };

struct Member;

struct Value {
  Type type = Type::Null;
  bool boolean = false;
  // Float written as the shortest text of its single-precision value.
  bool single = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0.0;
  std::string string;
  std::vector<Value> items;
  std::vector<Member> members;
  std::size_t begin = 0;
  std::size_t end = 0;

  static Value null();
  static Value from_bool(bool b);
  static Value from_unsigned(std::uint64_t v);
  static Value from_signed(std::int64_t v);
  static Value from_double(double v);
  static Value from_float(float v);
  static Value from_string(std::string s);
  static Value array();
  static Value object();

  bool is_null() const { return type == Type::Null; }
  bool is_object() const { return type == Type::Object; }
  bool is_array() const { return type == Type::Array; }
  bool is_string() const { return type == Type::String; }
  bool is_number() const { return type == Type::Unsigned || type == Type::Negative || type == Type::Float; }
  bool is_integer() const { return type == Type::Unsigned || type == Type::Negative; }

  // The last member of that key (a repeated key keeps its later value), or null.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Appends a member; callers keep keys unique when building canonical values.
  Value& add(std::string key, Value v);
  Value& push(Value v);

  // The number as a double (integers converted to the nearest double).
  double as_double() const;
};

struct Member {
  std::string key;
  Value value;
  std::size_t key_end = 0;  // offset just after the key's closing quote
};

// Equal as JSON values: same types, numbers of the same kind and value, arrays
// element by element, objects member by member in their stored order.
bool operator==(const Value& a, const Value& b);

// Objects sorted by the byte order of their keys, a repeated key keeping its
// later value; recursive.
void canonicalize(Value& v);

struct Position {
  std::size_t line = 1;    // from 1
  std::size_t column = 0;  // bytes before the offset on its line
};

// Line and column of the byte offset; the column counts the bytes of the line
// up to and including the byte before the offset.
Position position_of(std::string_view text, std::size_t offset);
// " at line {} column {}"
std::string position_suffix(std::string_view text, std::size_t offset);

}  // namespace quarn::core::json
