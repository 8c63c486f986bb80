/*
 * Parses JSON text into a tree of Value nodes by recursive descent, with one cursor moving forward
 * through the text. Each parsing method starts on the first byte of its construct, leaves the
 * cursor just past it, and returns false after recording an error, which callers pass straight up.
 * Values remember their byte range in the text. The public parse functions wrap a fresh parser,
 * one giving the raw error offset and the other a message with line and column.
 */
#include "quarn/core/json/reader.hpp"

#include <charconv>
#include <cmath>
#include <span>

#include "quarn/core/serial/reader.hpp"

namespace quarn::core::json {
namespace {

// Good for one run: neither the cursor nor the depth is reset. It holds only a view, so the text
// must outlive it.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  bool run(Value& out) {
    skip_ws();
    if (!value(out)) return false;
    skip_ws();
    // One document per text: after the value only whitespace may follow, so "1 2" is refused.
    if (pos_ < s_.size()) return fail_here("trailing characters");
    return true;
  }

  // Meaningful only after run has returned false.
  SyntaxError error;

 private:
  bool at_end() const { return pos_ >= s_.size(); }
  // No bounds check, so at_end() must be ruled out first.
  char peek() const { return s_[pos_]; }

  void skip_ws() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Returns false so that a caller can record the error and leave in one statement.
  bool fail_at(const char* message, std::size_t offset) {
    error = SyntaxError{message, offset};
    return false;
  }
  // At the byte under the cursor (its column), or at the end of the text.
  bool fail_here(const char* message) { return fail_at(message, at_end() ? s_.size() : pos_ + 1); }

  // The caller must have skipped whitespace, since a blank here is reported as "expected value".
  bool value(Value& out) {
    if (at_end()) return fail_here("EOF while parsing a value");
    out.begin = pos_;
    const char c = peek();
    bool ok = false;
    switch (c) {
      case 'n': ok = ident("null"); out.type = Type::Null; break;
      case 't': ok = ident("true"); out.type = Type::Bool; out.boolean = true; break;
      case 'f': ok = ident("false"); out.type = Type::Bool; out.boolean = false; break;
      case '"': out.type = Type::String; ok = string(out.string); break;
      case '[': ok = array(out); break;
      case '{': ok = object(out); break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) ok = number(out);
        else return fail_here("expected value");
    }
    // begin and end form a half-open byte range: in "[12]" the number has begin 1 and end 3.
    out.end = pos_;
    return ok;
  }

  // Does not look past the word. In "nullx" the null is accepted and the x is then refused by
  // whoever reads next.
  bool ident(std::string_view word) {
    for (char w : word) {
      if (at_end()) return fail_here("EOF while parsing a value");
      if (peek() != w) return fail_here("expected ident");
      ++pos_;
    }
    return true;
  }

  // Limits nesting, and with it the native call stack, since each level recurses through value().
  // Only successful closes lower depth_; after a failure the parser is finished anyway.
  bool enter() {
    if (++depth_ > kMaxDepth) return fail_here("recursion limit exceeded");
    return true;
  }

  bool array(Value& out) {
    out.type = Type::Array;
    if (!enter()) return false;
    ++pos_;
    skip_ws();
    if (!at_end() && peek() == ']') {
      ++pos_;
      --depth_;
      return true;
    }
    for (;;) {
      if (at_end()) return fail_here("EOF while parsing a list");
      // Parsing into the new element in place is sound because nested values grow that element's
      // own containers, not out.items, so the reference stays valid.
      if (!value(out.items.emplace_back())) return false;
      skip_ws();
      if (at_end()) return fail_here("EOF while parsing a list");
      if (peek() == ']') {
        ++pos_;
        --depth_;
        return true;
      }
      if (peek() != ',') return fail_here("expected `,` or `]`");
      ++pos_;
      skip_ws();
      // Checked here because value() would otherwise meet the bracket and report "expected value".
      if (!at_end() && peek() == ']') return fail_here("trailing comma");
    }
  }

  bool object(Value& out) {
    out.type = Type::Object;
    if (!enter()) return false;
    ++pos_;
    skip_ws();
    if (!at_end() && peek() == '}') {
      ++pos_;
      --depth_;
      return true;
    }
    for (;;) {
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() != '"') return fail_here("key must be a string");
      // Repeated keys are all kept in text order; Value::find and canonicalize settle which one
      // counts. The reference survives the nested parse, which adds nothing to out.members.
      Member& m = out.members.emplace_back();
      if (!string(m.key)) return false;
      // Offset just past the key's closing quote.
      m.key_end = pos_;
      skip_ws();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() != ':') return fail_here("expected `:`");
      ++pos_;
      skip_ws();
      if (!value(m.value)) return false;
      skip_ws();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() == '}') {
        ++pos_;
        --depth_;
        return true;
      }
      if (peek() != ',') return fail_here("expected `,` or `}`");
      ++pos_;
      skip_ws();
      if (!at_end() && peek() == '}') return fail_here("trailing comma");
    }
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return fail_here("EOF while parsing a string");
      const int h = hex_digit(peek());
      ++pos_;
      if (h < 0) return fail_at("invalid escape", pos_);
      out = out * 16 + static_cast<std::uint32_t>(h);
    }
    return true;
  }

  // Picks the shortest UTF-8 form for the code point: 0xE9 takes two bytes, 0xC3 0xA9. Surrogates
  // must be filtered out beforehand, as escape() does.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Called with the cursor just after the backslash.
  bool escape(std::string& out) {
    if (at_end()) return fail_here("EOF while parsing a string");
    const char c = peek();
    ++pos_;
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail_at("invalid escape", pos_);
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    // The second half of a surrogate pair cannot come first.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at("lone leading surrogate in hex escape", pos_);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // pos_ never exceeds the size, so the subtraction cannot wrap, and it guards both index
      // reads after it.
      if (s_.size() - pos_ < 2 || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
        return fail_here("unexpected end of hex escape");
      }
      pos_ += 2;
      std::uint32_t lo = 0;
      if (!hex4(lo)) return false;
      if (lo < 0xDC00 || lo > 0xDFFF) return fail_at("lone leading surrogate in hex escape", pos_);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  // Copies plain stretches whole and stops only at a quote, a backslash or a control byte. Appends
  // to out, which both callers pass in empty.
  bool string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      const std::size_t run = pos_;
      while (pos_ < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
      }
      const auto chunk = s_.substr(run, pos_ - run);
      // The stopping bytes are all ASCII, so a stretch never splits a well-formed multi-byte
      // character and can be validated on its own.
      if (!serial::valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()))) {
        return fail_at("invalid unicode code point", pos_);
      }
      out.append(chunk);
      if (at_end()) return fail_here("EOF while parsing a string");
      const char c = peek();
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        ++pos_;
        if (!escape(out)) return false;
        continue;
      }
      ++pos_;
      // The cursor has stepped over the byte, so the offset again counts it.
      return fail_at("control character (\\u0000-\\u001F) found while parsing a string", pos_);
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Checks the JSON grammar by hand and leaves only the conversion to from_chars, which is laxer
  // and would take "01" or "1.". Integers keep 64-bit precision where they fit; a fraction or
  // exponent always makes a float.
  bool number(Value& out) {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) {
      ++pos_;
      if (at_end()) return fail_here("EOF while parsing a value");
      if (!digit(peek())) return fail_here("invalid number");
    }
    // Integer part: one 0, or a non-zero digit and more digits.
    const std::size_t int_start = pos_;
    if (peek() == '0') {
      ++pos_;
      // A leading zero must stand alone, so "01" is refused.
      if (!at_end() && digit(peek())) return fail_here("invalid number");
    } else {
      while (!at_end() && digit(peek())) ++pos_;
    }
    const std::size_t int_end = pos_;
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++pos_;
      if (at_end()) return fail_here("EOF while parsing a value");
      if (!digit(peek())) return fail_here("invalid number");
      while (!at_end() && digit(peek())) ++pos_;
    }
    long exponent = 0;
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      bool exp_negative = false;
      if (!at_end() && (peek() == '+' || peek() == '-')) {
        exp_negative = peek() == '-';
        ++pos_;
      }
      if (at_end()) return fail_here("EOF while parsing a value");
      if (!digit(peek())) return fail_here("invalid number");
      while (!at_end() && digit(peek())) {
        // Further digits are consumed but no longer added, so the value stays below 1000000 and
        // cannot overflow. That is enough, as only its sign and rough size matter later.
        if (exponent < 100000) exponent = exponent * 10 + (peek() - '0');
        ++pos_;
      }
      if (exp_negative) exponent = -exponent;
    }
    const std::string_view text = s_.substr(start, pos_ - start);
    if (!is_float) {
      std::uint64_t mag = 0;
      const auto [p, ec] = std::from_chars(s_.data() + int_start, s_.data() + int_end, mag);
      (void)p;
      // Fails when the digits exceed 64 bits; 18446744073709551616 falls through and becomes a
      // float.
      if (ec == std::errc()) {
        if (!negative) {
          out.type = Type::Unsigned;
          out.u = mag;
          return true;
        }
        if (mag == 0) {  // "-0" is the float negative zero
          out.type = Type::Float;
          out.d = -0.0;
          return true;
        }
        // The negative range reaches one further than the positive. For -9223372036854775808, mag
        // is 2^63, and the wrapped 0 - mag converts to INT64_MIN.
        if (mag <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
          out.type = Type::Negative;
          out.i = static_cast<std::int64_t>(0 - mag);
          return true;
        }
      }
      // Too large for 64 bits: read as a float.
    }
    double d = 0.0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    (void)p;
    // from_chars gives this same error for too large and too small and leaves d unchanged, so the
    // sign of the decimal exponent tells them apart: 1e400 is refused, 1e-400 becomes 0.0.
    if (ec == std::errc::result_out_of_range) {
      // Overflow is refused; underflow reads as a signed zero.
      if (leading_exponent(int_start, int_end, exponent) > 0) return fail_at("number out of range", pos_);
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || !std::isfinite(d)) {
      return fail_at("number out of range", pos_);
    }
    out.type = Type::Float;
    out.d = d;
    return true;
  }

  // Decimal exponent of the first non-zero digit of the number (0 for 1.x).
  long leading_exponent(std::size_t int_start, std::size_t int_end, long exponent) const {
    // For "123e5" the first digit is non-zero with int_end - k = 3, giving 3 - 1 + 5 = 7, as in
    // 1.23e7.
    for (std::size_t k = int_start; k < int_end; ++k) {
      if (s_[k] != '0') return static_cast<long>(int_end - k) - 1 + exponent;
    }
    if (int_end >= pos_ || s_[int_end] != '.') return -1;
    // For "0.05e3" the 5 sits at place -2, giving -2 + 3 = 1, as in 5e1.
    long place = -1;
    for (std::size_t k = int_end + 1; k < pos_ && digit(s_[k]); ++k, --place) {
      if (s_[k] != '0') return place + exponent;
    }
    return -1;  // all zeros: never out of range
  }

  // The cursor stays within 0 and s_.size(), both included; at_end() and the size arithmetic rely
  // on it.
  std::string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

// On failure out holds whatever was parsed so far, so use it only after true. It is cleared before
// parsing starts, so text must not view a string inside it. error is left alone on success.
bool parse(std::string_view text, Value& out, SyntaxError& error) {
  Parser p(text);
  out = Value{};
  if (p.run(out)) return true;
  error = p.error;
  return false;
}

Result<Value> parse(std::string_view text) {
  Value v;
  SyntaxError e;
  if (!parse(text, v, e)) return Error(e.message + position_suffix(text, e.offset));
  return v;
}

}  // namespace quarn::core::json
