/*
 * Checks frames, a 4-byte length with the low byte first and then the body, from three sides:
 * reading through a callback, encoding through a reused writer, and cutting frames from a stream
 * that arrives in pieces. Readers and writers share the body limit of 0x100000 bytes.
 */
#include "quarn/protocol/framing.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quarn::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Plays a stream from memory. The data is held by reference and must outlive the returned reader.
// The position is shared, so copies of the reader go on from the same place.
ReadExact from(const Bytes& data) {
  auto pos = std::make_shared<std::size_t>(0);
  return [&data, pos](std::span<std::uint8_t> out) -> core::Status {
    // A short read fails before anything is copied or the position moves.
    if (data.size() - *pos < out.size()) return core::Error("fine dello stream");
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(*pos), out.size(), out.begin());
    *pos += out.size();
    return {};
  };
}

TEST(Framing, ReadsUpToOneMebibyteAndRefusesMore) {
  Bytes ok = frame(Bytes(0x100000, 0x5A));
  EXPECT_EQ(read_frame(from(ok)).value().size(), 0x100000u);
  // These bytes are the length 0x100001, or 1048577. No body follows, so the refusal must come
  // from the length alone.
  Bytes big{0x01, 0x00, 0x10, 0x00};
  auto r = read_frame(from(big));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "frame troppo grande: 1048577");
  EXPECT_TRUE(read_frame(from(frame({}))).value().empty());
}

TEST(Framing, WritersRefuseBodiesThePeerWouldRefuse) {
  // The element count takes 3 varint bytes, so this body is exactly 0x100000 bytes and the next is
  // one over.
  EXPECT_TRUE(encode_framed(std::vector<std::uint8_t>(0x100000 - 3)));
  const auto r = encode_framed(std::vector<std::uint8_t>(0x100000 - 2));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "messaggio di 1048577 byte oltre il limite di un frame");
  // The refused message does not leave the thread's scratch writer holding its memory.
  EXPECT_EQ(framing_scratch().size(), 0u);
  EXPECT_EQ(encode_framed(Bytes{7}).value(), (Bytes{2, 0, 0, 0, 1, 7}));
}

// Frames come out of one reused scratch writer: each must be its own buffer,
// exactly sized (queues count frame sizes against their byte cap), and the
// same whichever writer encoded it.
TEST(Framing, EncodedFramesAreExactlySizedAndIndependentOfTheScratchWriter) {
  const Bytes big(5000, 0xAB);
  // Kept while the second frame is encoded; if it shared the scratch memory, the checks on its
  // content would fail.
  const auto first = encode_framed(big).value();
  const auto second = encode_framed(Bytes{1, 2, 3}).value();
  EXPECT_EQ(second, (Bytes{4, 0, 0, 0, 3, 1, 2, 3}));
  // Four bytes of length, two for the varint 5000, then the data. The body length is therefore
  // 5002.
  ASSERT_EQ(first.size(), 4u + 2u + big.size());
  EXPECT_EQ(first[0] | (first[1] << 8), 5002);
  EXPECT_TRUE(std::all_of(first.begin() + 6, first.end(), [](std::uint8_t b) { return b == 0xAB; }));
  EXPECT_EQ(first.capacity(), first.size());
  EXPECT_EQ(second.capacity(), second.size());
  core::serial::Writer own;
  EXPECT_EQ(encode_framed(big, own).value(), first);
  EXPECT_EQ(encode_framed(Bytes{1, 2, 3}, own).value(), second);
}

TEST(Framing, StreamEndsAreReportedWithTheirStep) {
  // The first stream ends inside the length, the second after one of three body bytes; the prefix
  // names the step.
  EXPECT_EQ(read_frame(from(Bytes{0x01, 0x00})).error().what(), "read len: fine dello stream");
  EXPECT_EQ(read_frame(from(Bytes{0x03, 0, 0, 0, 0x0A})).error().what(), "read body: fine dello stream");
}

TEST(Framing, DecoderCutsFramesFromPieces) {
  Bytes stream = frame(Bytes{1, 2, 3});
  const Bytes second = frame(Bytes{});
  const Bytes third = frame(Bytes(300, 9));
  stream.insert(stream.end(), second.begin(), second.end());
  stream.insert(stream.end(), third.begin(), third.end());
  FrameDecoder d;
  std::vector<Bytes> got;
  // Pieces of 5 bytes cut through lengths and bodies: the first frame is 7 bytes long, so its end
  // arrives with the second piece. One piece can also finish a frame and start another, hence the
  // inner loop.
  for (std::size_t i = 0; i < stream.size(); i += 5) {
    d.push(std::span(stream).subspan(i, std::min<std::size_t>(5, stream.size() - i)));
    while (auto f = d.next().value()) got.push_back(*f);
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (Bytes{1, 2, 3}));
  EXPECT_TRUE(got[1].empty());
  EXPECT_EQ(got[2].size(), 300u);
  // An oversized length is an error at once, not a wait for more data.
  d.push(Bytes{0x01, 0x00, 0x10, 0x00});
  EXPECT_FALSE(d.next());
}

}  // namespace
}  // namespace quarn::protocol
