/*
 * Fixes how server messages look on the wire and checks that the decoder reverses the encoder. A
 * message body is the variant's index followed by its fields, and a frame puts a four-byte length
 * before that. Reference bytes catch a change made to encoder and decoder alike, which round trips
 * cannot see. Generated samples then cover each variant, hand-built records cover large values,
 * and damaged bodies check which error is reported.
 */
#include "quarn/protocol/server_msg.hpp"

#include <gtest/gtest.h>

#include "sample_bytes.hpp"

namespace quarn::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
using core::serial::ErrorKind;

// An empty result means the body decoded; otherwise it holds the kind of the first failure.
std::optional<ErrorKind> decode_error(const Bytes& body) {
  ServerMsg m;
  return core::serial::decode_into(body, m);
}

Bytes body(const ServerMsg& m) { return encode_server_message(m).value(); }

TEST(ServerMsg, ReferenceBytes) {
  EXPECT_EQ(body(ServerMsg::UnitsReset{}), (Bytes{0x04}));
  EXPECT_EQ(body(ServerMsg::WeatherMarks{}), (Bytes{0x23, 0x00}));
  // Doubles are eight little-endian bytes, so 60.0 ends in 0x4E, 0x40.
  EXPECT_EQ(body(ServerMsg::Clock{0.0, 60.0}), (Bytes{0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x4E, 0x40}));
  EXPECT_EQ(body(ServerMsg::GuildState{}), (Bytes{0x19, 0x00}));
  EXPECT_EQ(body(ServerMsg::PlayerList{GamePhase::Lobby, {}, 1, 8}), (Bytes{0x01, 0x00, 0x00, 0x01, 0x08}));
  // The directory is its list of rows and nothing after it.
  EXPECT_EQ(body(ServerMsg::PlayerDirectory{}), (Bytes{0x1E, 0x00}));
  PlayerDirectoryRow row;
  row.identity[0] = 0xAB;
  row.name = "Al";
  row.online = true;
  row.last_seen = LastSeen::Day;
  row.inhabitants = 300;
  row.years = 2.0;
  Bytes expected{0x1E, 0x01, 0xAB};
  // The identity is 32 raw bytes without a count: 0xAB and 31 zeros.
  expected.resize(expected.size() + 31, 0x00);
  // The name is a length and its bytes, then come the online flag and last_seen. 300 is written in
  // groups of seven bits, lowest first: 44 with the continuation bit is 0xAC, then 2.
  for (const std::uint8_t b : {0x02, 0x41, 0x6C, 0x01, 0x01, 0x00, 0x00, 0xAC, 0x02}) expected.push_back(b);
  for (const std::uint8_t b : {0, 0, 0, 0, 0, 0, 0, 0x40}) expected.push_back(b);
  EXPECT_EQ(body(ServerMsg::PlayerDirectory{{row}}), expected);
  auto framed = encode_server_frame(ServerMsg::Pong{300}).value();
  EXPECT_EQ(framed, (Bytes{0x03, 0, 0, 0, 0x03, 0xAC, 0x02}));
}

TEST(ServerMsg, EveryVariantRoundTrips) {
  constexpr std::size_t n = std::variant_size_v<decltype(ServerMsg::value)>;
  // Stops the build when a variant is added or removed, because indices are part of the wire
  // format and the bad index 0x24 used below must move with the count.
  static_assert(n == 36);
  for (std::size_t i = 0; i < n; ++i) {
    const auto samples = testing::samples_of<ServerMsg>(i);
    // Without a sample the inner loop would pass without testing anything. Samples are seeded by
    // the index, so a failure repeats on the next run.
    ASSERT_FALSE(samples.empty()) << "variant " << i;
    for (const auto& m : samples) {
      ASSERT_EQ(m.value.index(), i);
      EXPECT_EQ(decode_server_message(body(m)).value(), m) << "variant " << i;
    }
  }
}

TEST(ServerMsg, RichRecordsRoundTrip) {
  BuildingRecord b;
  // Large enough to need several bytes, unlike the small ids in the generated samples; the same
  // goes for the largest 32-bit amount carried by the unit below.
  b.id = 1ull << 40;
  b.owner.fill(0xAB);
  b.kind = BuildingKind::CerealField;
  b.at = {0.1, -0.2, 0.97};
  b.yaw = 1.25f;
  b.points = {{1, 2, 3}, {4, 5, 6}};
  b.health = 500;
  b.contents = {{Resource::Wheat, 3}, {Resource::Straw, 2}};
  b.owed = {{Resource::Wood, 25}};
  b.crop = Resource::Rice;
  b.productivity = 0.75f;
  b.level = 3;
  UnitRecord u;
  u.id = 7;
  u.kind = UnitKind::Scout;
  u.route = Route{{{1, 0, 0}, {0, 1, 0}}, 10.0, 3.0};
  u.activity = UnitActivity::Working;
  u.carried = {{Resource::FishOil, 4294967295u}};
  u.task = UnitOrder::Chop{std::nullopt};
  SettlementView::Own own;
  own.id = 9;
  own.rates = {{Resource::Fish, 2.5f}};
  own.stock = {{Resource::Apples, 20}};
  const ServerMsg msgs[] = {
      ServerMsg::Buildings{{b, b}},
      ServerMsg::Units{{u}},
      ServerMsg::Settlements{{own, SettlementView::Foreign{3, {}, {0, 1, 0}, 40.0f, 140.0f}}},
  };
  for (const auto& m : msgs) EXPECT_EQ(decode_server_message(body(m)).value(), m);
}

TEST(ServerMsg, DecoderRefusesBadIndicesAndShortBodies) {
  EXPECT_EQ(decode_error(Bytes{0x24}), ErrorKind::BadVariant);
  // WorldPrepProgress carries exactly four stages, no count.
  Bytes prep{0x17};
  for (int k = 0; k < 3; ++k) prep.insert(prep.end(), {1, 0, 0});
  EXPECT_EQ(decode_error(prep), ErrorKind::UnexpectedEnd);
  prep.insert(prep.end(), {1, 0, 0});
  EXPECT_EQ(decode_error(prep), std::nullopt);
  // A building of kind 12.
  auto bytes = body(ServerMsg::Buildings{{BuildingRecord{}}});
  // Skips the message index and the list count (2), the id 0 (1) and the owner (32), which puts
  // the kind at byte 35.
  bytes[2 + 1 + 32] = 12;
  EXPECT_EQ(decode_error(bytes), ErrorKind::BadVariant);
  // A unit with activity 10: after id, owner, kind, a one-point route.
  auto units = body(ServerMsg::Units{{UnitRecord{0, {}, UnitKind::Soldier, Route{{{0, 0, 1}}, 0, 0}, {}, {}, {}}}});
  // The same 35 bytes, then the kind (1), the point count (1), one point of three doubles (24) and
  // the route's two doubles (16): byte 77. A new field before the activity would shift this
  // offset.
  units[2 + 1 + 32 + 1 + 1 + 24 + 16] = 10;
  EXPECT_EQ(decode_error(units), ErrorKind::BadVariant);
  // A settlement view of index 2, a chat line on channel 4, a directory row seen 7.
  EXPECT_EQ(decode_error(Bytes{0x14, 0x01, 0x02}), ErrorKind::BadVariant);
  Bytes chat{0x1C, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x04};
  EXPECT_EQ(decode_error(chat), ErrorKind::BadVariant);
  Bytes row{0x1E, 0x01};
  row.resize(row.size() + 32, 0);
  row.insert(row.end(), {0x00, 0x00, 0x07});
  EXPECT_EQ(decode_error(row), ErrorKind::BadVariant);
  // The PlayerList from the reference bytes, with 2 as its phase instead of 0.
  EXPECT_EQ(decode_error(Bytes{0x01, 0x02, 0x00, 0x01, 0x08}), ErrorKind::BadVariant);
  // Trailing bytes change nothing.
  EXPECT_EQ(decode_server_message(Bytes{0x03, 0x05, 0xFF, 0xFF}).value(), ServerMsg(ServerMsg::Pong{5}));
}

TEST(ServerMsg, SmallHelpers) {
  PlayerId ff;
  ff.fill(0xFF);
  EXPECT_EQ(territory_hue(ff), 224);
  // Upper limits are exclusive: one second short of a day is still Day, a full day is Week, and
  // 365 days is Older. An unknown time counts as Older unless the player is online.
  EXPECT_EQ(last_seen_for(false, 86399), LastSeen::Day);
  EXPECT_EQ(last_seen_for(false, 86400), LastSeen::Week);
  EXPECT_EQ(last_seen_for(false, 31536000), LastSeen::Older);
  EXPECT_EQ(last_seen_for(false, std::nullopt), LastSeen::Older);
  EXPECT_EQ(last_seen_for(true, std::nullopt), LastSeen::Online);
  EXPECT_EQ(village_name("Alpha", true, 1), "Alphaia");
  EXPECT_EQ(village_name("Alpha", false, 12345), "Colonia 345");
}

}  // namespace
}  // namespace quarn::protocol
