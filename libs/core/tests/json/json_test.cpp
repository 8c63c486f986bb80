/*
 * Checks a JSON reader that keeps member order, duplicates and the written form of numbers, and a
 * writer that turns values back into compact or indented text. Some tests feed writer output to
 * the reader again, so both have to agree on number form and escapes. The second block checks the
 * wording of messages that describe a parsed value or list allowed names.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quarn/core/json/reader.hpp"
#include "quarn/core/json/writer.hpp"

namespace quarn::core::json {
namespace {

std::string parse_error(std::string_view text) {
  auto r = parse(text);
  return r ? std::string("ok") : r.error().message();
}

TEST(JsonReader, SyntaxErrorsNameTheProblemAndItsPosition) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e999", "number out of range at line 1 column 5"},
      {"-1e999", "number out of range at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{}\n x", "trailing characters at line 2 column 2"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(parse_error(text), message) << text;
}

TEST(JsonReader, NestsAtMost127Deep) {
  EXPECT_EQ(parse_error(std::string(127, '[') + std::string(127, ']')), "ok");
  // One bracket is one level and one byte, so the refusal comes at the 128th bracket, column 128.
  EXPECT_EQ(parse_error(std::string(128, '[') + std::string(128, ']')),
            "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, KeepsHowNumbersWereWritten) {
  struct Case {
    const char* text;
    Type type;
    double value;
  };
  // Integers stay integers up to 2^64 - 1 and down to -2^63; one beyond the upper end becomes
  // Float, as does text with a fraction or exponent. -0 is Float because an integer cannot keep
  // its sign. A number too small for a double reads as 0, while one too large is an error.
  const Case cases[] = {
      {"5", Type::Unsigned, 5},          {"5.0", Type::Float, 5},
      {"5e0", Type::Float, 5},           {"-5", Type::Negative, -5},
      {"-0", Type::Float, 0},            {"18446744073709551615", Type::Unsigned, 18446744073709551615.0},
      {"18446744073709551616", Type::Float, 18446744073709551616.0},
      {"-9223372036854775808", Type::Negative, -9223372036854775808.0},
      {"1e-400", Type::Float, 0},        {"0.000000000000000000001e-400", Type::Float, 0},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->type, c.type) << c.text;
    EXPECT_EQ(v->as_double(), c.value) << c.text;
  }
  // As a double this number rounds to 2^64, so only the integer field shows that no digit was
  // lost.
  EXPECT_EQ(parse("18446744073709551615")->u, std::numeric_limits<std::uint64_t>::max());
  // -0.0 equals 0 in the table's comparison, so the sign needs its own check.
  EXPECT_TRUE(std::signbit(parse("-0")->d));
}

TEST(JsonReader, KeepsTextOrderAndCanonicalFormKeepsTheLaterDuplicate) {
  auto v = parse("{\"b\":1,\"a\":{\"y\":1,\"x\":2},\"b\":\"\\u00e9\\ud83d\\ude00\"}").value();
  ASSERT_EQ(v.members.size(), 3u);
  EXPECT_EQ(v.members[0].key, "b");
  EXPECT_EQ(v.find("b")->string, "\xC3\xA9\xF0\x9F\x98\x80");
  canonicalize(v);
  EXPECT_EQ(write_compact(v), "{\"a\":{\"x\":2,\"y\":1},\"b\":\"\xC3\xA9\xF0\x9F\x98\x80\"}");
}

TEST(JsonWriter, FloatsAreShortestWithFractionKept) {
  // The ".0" keeps 360.0 a Float when read back, since "360" would be Unsigned. 1e15 is still
  // written out, while 1e16 takes an exponent. JSON has no infinity, so null is written instead.
  const std::pair<double, const char*> doubles[] = {
      {360.0, "360.0"}, {0.1, "0.1"}, {1.0 / 300, "0.0033333333333333335"}, {-2.5, "-2.5"},
      {1e20, "1e20"},   {1.5e-7, "1.5e-7"}, {0.0, "0.0"}, {1e15, "1000000000000000.0"}, {1e16, "1e16"},
      {123456.789, "123456.789"}, {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [v, text] : doubles) EXPECT_EQ(format_double(v), text);
  EXPECT_EQ(format_float(0.15f), "0.15");
  // Widening 0.15f to double first exposes the float's rounding error, which format_float avoids
  // by seeking the shortest text for a float.
  EXPECT_EQ(format_double(static_cast<double>(0.15f)), "0.15000000596046448");
  for (double v : {0.1, 1.0 / 3, 6.02214076e23, 5e-324, 1.7976931348623157e308, -1234.5}) {
    EXPECT_EQ(parse(format_double(v))->d, v);
  }
}

TEST(JsonWriter, PrettyTextUsesTwoSpaceIndentation) {
  auto v = parse("{\"a\":[1,[\"x\",2]],\"b\":{},\"c\":[],\"d\":null,\"e\":\"q\\\"\\n\"}").value();
  EXPECT_EQ(write_pretty(v),
            "{\n  \"a\": [\n    1,\n    [\n      \"x\",\n      2\n    ]\n  ],\n  \"b\": {},\n  \"c\": [],\n"
            "  \"d\": null,\n  \"e\": \"q\\\"\\n\"\n}");
  EXPECT_EQ(parse(write_pretty(v)).value(), v);
}

}  // namespace
}  // namespace quarn::core::json

#include "quarn/core/json/messages.hpp"

namespace quarn::core::json {
namespace {

TEST(JsonMessages, DescribeValuesAndListNames) {
  EXPECT_EQ(invalid_type(parse("1000.0").value(), "u32"), "invalid type: floating point `1000.0`, expected u32");
  EXPECT_EQ(invalid_value(parse("-1").value(), "u32"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(invalid_type(parse("null").value(), "f64"), "invalid type: null, expected f64");
  EXPECT_EQ(describe(parse("\"a\\\"b\"").value()), "string \"a\\\"b\"");
  EXPECT_EQ(describe(parse("[]").value()), "sequence");
  EXPECT_EQ(describe(parse("true").value()), "boolean `true`");
  const std::string_view two[] = {"run", "walk"};
  const std::string_view three[] = {"a", "b", "c"};
  // Two names are joined by "or"; three become a list after "one of".
  EXPECT_EQ(unknown_field("fly", two), "unknown field `fly`, expected `run` or `walk`");
  EXPECT_EQ(unknown_variant("x", three), "unknown variant `x`, expected one of `a`, `b`, `c`");
}

}  // namespace
}  // namespace quarn::core::json
