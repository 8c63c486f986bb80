/*
 * Checks how a list is split into messages, by a cap on the count and by encoded size. Order is
 * kept across the messages, and a record that fits no frame is dropped without its neighbours.
 */
#include "quarn/protocol/batching.hpp"

#include <gtest/gtest.h>

namespace quarn::protocol {
namespace {

TEST(Batching, CountCapsSplitInOrder) {
  std::vector<std::uint64_t> ids(9000);
  // Each id equals its index, so 9000 ids split as 4000, 4000 and 1000 must end with 8999.
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;
  const auto msgs = batch_messages<ServerMsg::TreesFelled>(ids, kTreeBatch);
  ASSERT_EQ(msgs.size(), 3u);
  const auto& last = std::get<ServerMsg::TreesFelled>(msgs[2].value).ids;
  EXPECT_EQ(std::get<ServerMsg::TreesFelled>(msgs[0].value).ids.size(), 4000u);
  EXPECT_EQ(last.size(), 1000u);
  EXPECT_EQ(last.back(), 8999u);
  EXPECT_TRUE(batch_messages<ServerMsg::TreesFelled>(std::vector<std::uint64_t>{}, kTreeBatch).empty());
}

TEST(Batching, LargeRecordsStayWithinOneFrame) {
  // 2000 buildings with long outlines: far above 1 MiB in one message.
  BuildingRecord b;
  // At 24 bytes a point, an outline takes 2400 bytes and 2000 of them about 4.8 million.
  b.points.assign(100, Vec3d{1, 2, 3});
  std::vector<BuildingRecord> records(2000, b);
  for (std::size_t i = 0; i < records.size(); ++i) records[i].id = i;
  const auto msgs = batch_messages<ServerMsg::Buildings>(records, kBuildingBatch);
  ASSERT_GT(msgs.size(), 1u);
  // Runs on across messages, so a lost, repeated or reordered record breaks the match.
  std::uint64_t next = 0;
  for (const auto& m : msgs) {
    const auto body = encode_server_message(m).value();
    EXPECT_LE(body.size(), kMaxFrameBody);
    for (const auto& r : std::get<ServerMsg::Buildings>(m.value).records) EXPECT_EQ(r.id, next++);
  }
  EXPECT_EQ(next, 2000u);
}

TEST(Batching, ARecordTooLargeForAnyFrameIsLeftOut) {
  BuildingRecord huge;
  huge.id = 1;
  // The division rounds down, so one more point makes the outline alone exceed the limit.
  huge.points.assign(kMaxFrameBody / 24 + 1, Vec3d{0, 0, 1});
  BuildingRecord small;
  small.id = 2;
  const auto msgs = batch_messages<ServerMsg::Buildings>(std::vector{small, huge, small}, kBuildingBatch);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(std::get<ServerMsg::Buildings>(msgs[0].value).records.size(), 1u);
  EXPECT_EQ(std::get<ServerMsg::Buildings>(msgs[1].value).records.size(), 1u);
}

}  // namespace
}  // namespace quarn::protocol
