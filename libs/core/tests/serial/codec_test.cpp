/*
 * Pins the byte format of the serial codec by comparing encoded values with literal bytes and by
 * feeding it damaged input. Integers travel as base-128 varints, signed ones zigzag-mapped first,
 * while doubles take eight fixed bytes. Strings and vectors start with a count, and optionals and
 * variants with a tag byte. The sample types describe their fields once in a serialize function,
 * which serves both encoding and decoding.
 */
#include "quarn/core/serial/codec.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quarn::core::serial {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <typename T>
Bytes enc(const T& v) {
  return encode(v).value();
}

// An empty optional never equals an ErrorKind, so input that decodes unexpectedly fails the
// comparison too.
template <typename T>
std::optional<ErrorKind> dec_err(const Bytes& b) {
  T v{};
  return decode_into(b, v);
}

struct Sample {
  std::uint32_t a = 0;
  std::string s;
  std::optional<std::uint64_t> o;
  bool b = false;
  bool operator==(const Sample&) const = default;
};
// The order of the arguments is the order of the bytes, so swapping two fields changes the format.
// WithPayload shows the same hook as a member.
template <typename Ar>
void serialize(Ar& ar, Sample& v) {
  ar(v.a, v.s, v.o, v.b);
}

enum class Colour : std::uint8_t { Red, Green, Blue };

struct WithPayload {
  std::uint64_t id = 0;
  bool operator==(const WithPayload&) const = default;
  template <typename Ar>
  void serialize(Ar& ar) {
    ar(id);
  }
};

using Msg = std::variant<Unit, WithPayload>;

}  // namespace

// Must stand in the enclosing namespace and before the first use of Colour in the codec. A new
// enumerator needs a higher count, since tags from this number up are refused.
template <>
inline constexpr std::uint32_t kEnumCount<Colour> = 3;

namespace {

TEST(SerialCodec, RecordMatchesReferenceBytes) {
  // 300 is 2 * 128 + 44, giving 0xAC (44 with the continuation bit) and 0x02. Then come length 2,
  // "hi", 0x00 for the empty optional and 0x01 for true.
  const Sample s{300, "hi", std::nullopt, true};
  EXPECT_EQ(enc(s), (Bytes{0xAC, 0x02, 0x02, 0x68, 0x69, 0x00, 0x01}));
  EXPECT_EQ(decode<Sample>(enc(s)).value(), s);
}

TEST(SerialCodec, VarintsAreShortest) {
  EXPECT_EQ(enc(std::uint32_t{0}), (Bytes{0x00}));
  EXPECT_EQ(enc(std::uint32_t{127}), (Bytes{0x7F}));
  EXPECT_EQ(enc(std::uint32_t{128}), (Bytes{0x80, 0x01}));
  EXPECT_EQ(enc(std::numeric_limits<std::uint32_t>::max()), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
  EXPECT_EQ(enc(std::numeric_limits<std::uint64_t>::max()),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
  // Zigzag maps -1 to 1, 1 to 2 and -32768 to 65535, which keeps small negative numbers short.
  EXPECT_EQ(enc(std::int16_t{-1}), (Bytes{0x01}));
  EXPECT_EQ(enc(std::int16_t{1}), (Bytes{0x02}));
  EXPECT_EQ(enc(std::int16_t{-32768}), (Bytes{0xFF, 0xFF, 0x03}));
  EXPECT_EQ(decode<std::int16_t>(Bytes{0xFF, 0xFF, 0x03}).value(), -32768);
  EXPECT_EQ(enc(std::string()), (Bytes{0x00}));
  EXPECT_EQ(enc(std::vector<std::uint64_t>()), (Bytes{0x00}));
}

TEST(SerialCodec, VarintWidthLimits) {
  EXPECT_EQ(decode<std::uint32_t>(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}).value(), 0xFFFFFFFFu);
  // Four bytes carry 28 bits, so the fifth may add four more; 0x10 would set bit 32. Likewise 0x04
  // sets bit 16 of a u16 and 0x02 bit 64 of a u64.
  EXPECT_EQ(dec_err<std::uint32_t>(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x10}), ErrorKind::BadVarint);
  EXPECT_EQ(dec_err<std::uint16_t>(Bytes{0xFF, 0xFF, 0x04}), ErrorKind::BadVarint);
  EXPECT_EQ(decode<std::uint16_t>(Bytes{0xFF, 0xFF, 0x03}).value(), 0xFFFF);
  EXPECT_EQ(dec_err<std::uint64_t>(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}),
            ErrorKind::BadVarint);
  EXPECT_EQ(dec_err<std::uint32_t>(Bytes{0x80, 0x80}), ErrorKind::UnexpectedEnd);
  EXPECT_EQ(decode<std::uint32_t>(Bytes{0x80, 0x00}).value(), 0u);  // longer than needed, accepted
}

TEST(SerialCodec, RefusesBadTagsAndText) {
  EXPECT_EQ(dec_err<bool>(Bytes{0x02}), ErrorKind::BadBool);
  EXPECT_EQ(dec_err<std::optional<std::uint8_t>>(Bytes{0x02}), ErrorKind::BadOption);
  EXPECT_EQ(dec_err<std::string>(Bytes{0x02, 0xC3, 0x28}), ErrorKind::BadUtf8);
  EXPECT_EQ(dec_err<std::string>(Bytes{0x03, 0xED, 0xA0, 0x80}), ErrorKind::BadUtf8);  // surrogate
  EXPECT_EQ(dec_err<std::string>(Bytes{0x02, 0xC0, 0x80}), ErrorKind::BadUtf8);        // overlong
  EXPECT_EQ(decode<std::string>(Bytes{0x04, 0xF0, 0x9F, 0x98, 0x80}).value(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(dec_err<std::string>(Bytes{0x05, 'a'}), ErrorKind::UnexpectedEnd);
  EXPECT_EQ(dec_err<Colour>(Bytes{0x03}), ErrorKind::BadVariant);
  EXPECT_EQ(decode<Colour>(Bytes{0x02}).value(), Colour::Blue);
  // Msg has two alternatives, so the valid tags are 0 and 1.
  EXPECT_EQ(dec_err<Msg>(Bytes{0x02}), ErrorKind::BadVariant);
  EXPECT_EQ(decode<Msg>(Bytes{0x01, 0x07}).value(), Msg(WithPayload{7}));
  EXPECT_EQ(enc(Msg(WithPayload{300})), (Bytes{0x01, 0xAC, 0x02}));
  EXPECT_EQ(enc(Msg(Unit{})), (Bytes{0x00}));
}

TEST(SerialCodec, HugeCountsReserveNothingAndFailAtTheEnd) {
  // A million u64 claimed in a ten-byte body.
  Bytes b{0xC0, 0x84, 0x3D, 1, 2, 3, 4, 5, 6, 7};
  // Seven bytes follow the three-byte count, so the elements run out long before the claimed
  // million.
  EXPECT_EQ(dec_err<std::vector<std::uint64_t>>(b), ErrorKind::UnexpectedEnd);
  EXPECT_EQ(dec_err<std::vector<std::uint8_t>>(b), ErrorKind::UnexpectedEnd);
  Reader r(b);
  EXPECT_EQ(r.prealloc(1'000'000, 8), 0u);
  Bytes big(2'000'000);
  Reader r2(big);
  // Here the input could hold a million elements, but the reservation stops at 1 MiB: 1048576 / 8
  // = 131072, and 1048576 / 24 rounds down to 43690.
  EXPECT_EQ(r2.prealloc(1'000'000, 8), 131072u);
  EXPECT_EQ(r2.prealloc(1'000'000, 24), 43690u);
}

TEST(SerialCodec, RoundTripsNestedValuesAndIgnoresTrailingBytes) {
  using Nested = std::vector<std::pair<std::optional<std::string>, std::array<std::uint8_t, 3>>>;
  const Nested v{{"x", {1, 2, 3}}, {std::nullopt, {4, 5, 6}}};
  Bytes b = enc(v);
  b.push_back(0xEE);
  EXPECT_EQ(decode<Nested>(b).value(), v);
  const glm::dvec3 p{1.5, -2.0, 1e300};
  EXPECT_EQ(enc(p).size(), 24u);
  EXPECT_EQ(decode<glm::dvec3>(enc(p)).value(), p);
  EXPECT_EQ(enc(60.0), (Bytes{0, 0, 0, 0, 0, 0, 0x4E, 0x40}));
}

}  // namespace
}  // namespace quarn::core::serial
