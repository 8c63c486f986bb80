/*
 * Writes a Value tree as JSON text, either indented by two spaces or without any whitespace. Both
 * writers walk arrays and objects recursively, append to one shared string, and send everything
 * else to write_scalar. Floats get the fewest digits that read back to the same value, always in a
 * form the reader takes as a float again. Members are written in stored order, duplicates
 * included.
 */
#include "quarn/core/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quarn::core::json {
namespace {

// Lays out the shortest digits of a float: plain decimals for moderate
// magnitudes (whole values keep ".0"), an exponent otherwise.
template <typename F>
std::string format_shortest(F v) {
  // JSON has no notation for infinity or NaN, so such a value does not read back as a number.
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision to_chars yields the shortest exact digits, at most a few dozen characters,
  // so the buffer suffices and the result needs no check.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  std::size_t k = 0;
  if (sci[0] == '-') {
    out += '-';
    k = 1;
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (std::size_t j = k; j < e_pos; ++j) {
    if (sci[j] != '.') digits += sci[j];
  }
  // atoi copes with the sign and leading zero of exponents such as "+03".
  const int exp10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  // 1234.5 arrives as "1.2345e+03": the digits are 12345 and kk is 4, so the point goes after the
  // fourth digit.
  const int kk = exp10 + 1;  // position of the decimal point after the first digit group
  // Whole value: 1500 has digits 15 and kk 4, so two zeros are added to give "1500.0". 1e16 has kk
  // 17 and keeps its exponent.
  if (kk >= length && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    // 0.0015 has digits 15 and kk -2, so two zeros follow the point. The smallest magnitude
    // written this way is 0.00001; 0.000001 becomes "1e-6".
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

void write_number(std::string& out, const Value& v) {
  switch (v.type) {
    case Type::Unsigned: out += std::to_string(v.u); break;
    case Type::Negative: out += std::to_string(v.i); break;
    // A value that came from a float is narrowed back first, or it would show the extra digits of
    // its double form.
    default: out += v.single ? format_float(static_cast<float>(v.d)) : format_double(v.d); break;
  }
}

void write_scalar(std::string& out, const Value& v) {
  switch (v.type) {
    case Type::Null: out += "null"; break;
    case Type::Bool: out += v.boolean ? "true" : "false"; break;
    case Type::String: out += quote(v.string); break;
    default: write_number(out, v); break;
  }
}

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// depth is the level of the line v starts on; the caller has already written that line's
// indentation, and the closing bracket returns to it.
void pretty(std::string& out, const Value& v, int depth) {
  if (v.type == Type::Array) {
    if (v.items.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    for (std::size_t k = 0; k < v.items.size(); ++k) {
      if (k) out += ',';
      newline(out, depth + 1);
      pretty(out, v.items[k], depth + 1);
    }
    newline(out, depth);
    out += ']';
  } else if (v.type == Type::Object) {
    if (v.members.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    for (std::size_t k = 0; k < v.members.size(); ++k) {
      if (k) out += ',';
      newline(out, depth + 1);
      out += quote(v.members[k].key);
      out += ": ";
      pretty(out, v.members[k].value, depth + 1);
    }
    newline(out, depth);
    out += '}';
  } else {
    write_scalar(out, v);
  }
}

void compact(std::string& out, const Value& v) {
  if (v.type == Type::Array) {
    out += '[';
    for (std::size_t k = 0; k < v.items.size(); ++k) {
      if (k) out += ',';
      compact(out, v.items[k]);
    }
    out += ']';
  } else if (v.type == Type::Object) {
    out += '{';
    for (std::size_t k = 0; k < v.members.size(); ++k) {
      if (k) out += ',';
      out += quote(v.members[k].key);
      out += ':';
      compact(out, v.members[k].value);
    }
    out += '}';
  } else {
    write_scalar(out, v);
  }
}

}  // namespace

std::string format_double(double v) { return format_shortest(v); }
std::string format_float(float v) { return format_shortest(v); }

// Escapes only what JSON demands. Bytes from 0x80 up are copied unchanged, so UTF-8 text stays
// readable and invalid UTF-8 is not caught here.
std::string quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char ch : s) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
    // characters below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// No newline is added after the last bracket.
std::string write_pretty(const Value& v) {
  std::string out;
  pretty(out, v, 0);
  return out;
}

std::string write_compact(const Value& v) {
  std::string out;
  compact(out, v);
  return out;
}

}  // namespace quarn::core::json
