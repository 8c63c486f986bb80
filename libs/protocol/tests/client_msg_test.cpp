/*
 * Checks the byte form of client messages with a pinned frame, round trips of samples for each
 * variant, and hand-made bodies that must be refused. The encoder puts a 4-byte length before the
 * body while the decoder takes the body alone, so the tests cut off four bytes in between.
 */
#include "quarn/protocol/client_msg.hpp"

#include <gtest/gtest.h>

#include "sample_bytes.hpp"

namespace quarn::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
using core::serial::ErrorKind;

std::optional<ErrorKind> decode_error(const Bytes& body) {
  ClientMsg m;
  return core::serial::decode_into(body, m);
}

TEST(ClientMsg, PingFrameMatchesReferenceBytes) {
  // The length 3 covers the tag 0x0A and two varint bytes: 0xAC gives 44 with more to follow, and
  // 2 * 128 + 44 = 300.
  EXPECT_EQ(encode_client_message(ClientMsg::Ping{300}).value(), (Bytes{0x03, 0, 0, 0, 0x0A, 0xAC, 0x02}));
  EXPECT_EQ(decode_client_message(Bytes{0x0D}).value(), ClientMsg(ClientMsg::Leave{}));
}

TEST(ClientMsg, EveryVariantRoundTrips) {
  constexpr std::size_t n = std::variant_size_v<decltype(ClientMsg::value)>;
  // A new variant stops the build here until the count is raised; the loop then demands samples
  // for it.
  static_assert(n == 19);
  for (std::size_t i = 0; i < n; ++i) {
    const auto samples = testing::samples_of<ClientMsg>(i);
    ASSERT_FALSE(samples.empty()) << "variant " << i;
    for (const auto& m : samples) {
      ASSERT_EQ(m.value.index(), i);
      auto framed = encode_client_message(m).value();
      const std::span<const std::uint8_t> body(framed.begin() + 4, framed.end());
      EXPECT_EQ(decode_client_message(body).value(), m) << "variant " << i;
    }
  }
}

TEST(ClientMsg, DecoderRefusesWhatTheServerMustNotTake) {
  // With 19 variants the last index is 0x12, so 0x13 is the first one refused.
  EXPECT_EQ(decode_error(Bytes{0x13}), ErrorKind::BadVariant);
  // PlaceBuilding with kind 12; kind 11 is the last one.
  Bytes place{0x05, 12};
  // Zeros complete the message, so the kind byte is the sole cause of the error. The same bytes
  // with kind 11 decode.
  place.resize(2 + 24 + 4 + 2, 0);
  EXPECT_EQ(decode_error(place), ErrorKind::BadVariant);
  place[1] = 11;
  EXPECT_EQ(decode_error(place), std::nullopt);
  // RequestNavRegion whose fine flag is 2.
  Bytes nav{0x0B};
  nav.resize(1 + 24 + 4, 0);
  nav.push_back(2);
  EXPECT_EQ(decode_error(nav), ErrorKind::BadBool);
  // UnitOrder::Chop with an option byte of 2.
  EXPECT_EQ(decode_error(Bytes{0x02, 0x00, 0x00, 0x02}), ErrorKind::BadOption);
  // Admin with command index 20, and Give with resource 19.
  EXPECT_EQ(decode_error(Bytes{0x07, 20}), ErrorKind::BadVariant);
  EXPECT_EQ(decode_error(Bytes{0x07, 10, 19, 1, 0}), ErrorKind::BadVariant);
  // Chat on channel 4.
  EXPECT_EQ(decode_error(Bytes{0x08, 4, 0, 0}), ErrorKind::BadVariant);
  // Plain bytes are taken as they are.
  EXPECT_EQ(decode_client_message(Bytes{0x0C, 250}).value(), ClientMsg(ClientMsg::LoadingStatus{250}));
  // The byte 0xEE is left over after a complete message and is ignored.
  EXPECT_EQ(decode_client_message(Bytes{0x02, 0x00, 0x03, 0x05, 0x07, 0xEE}).value(),
            ClientMsg(ClientMsg::OrderUnits{{}, UnitOrder::Work{5, 7}}));
}

TEST(ClientMsg, LongIdListsAreReadWhole) {
  ClientMsg::StopUnits stop;
  // At eight bytes each these ids would need 1.6 MB, more than a frame holds. As varints they take
  // at most four bytes each.
  for (std::uint64_t i = 0; i < 200'000; ++i) stop.units.push_back(i * 1000);
  const ClientMsg m = stop;
  auto framed = encode_client_message(m).value();
  EXPECT_EQ(decode_client_message(std::span(framed).subspan(4)).value(), m);
}

}  // namespace
}  // namespace quarn::protocol
