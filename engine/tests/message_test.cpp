#include "quarn/engine/message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "test_app.hpp"

namespace quarn::engine {
namespace {

struct Ping {
  int n = 0;
};

TEST(Messages, EachReaderHasItsOwnCursorAndMessagesLiveTwoFrames) {
  App app;
  app.add_message<Ping>();
  int frame = 0;
  std::vector<std::pair<int, int>> fast, slow;  // (frame, n)
  app.add_systems(Update, [&](MessageWriter<Ping> out) {
    if (frame == 0) { out.write({1}); out.write({2}); out.write({3}); }
    if (frame == 2) out.write({4});
  });
  // Runs after the writer: reads messages of this frame.
  app.add_systems(PostUpdate, [&](MessageReader<Ping> in) {
    for (const Ping& p : in.read()) fast.emplace_back(frame, p.n);
  });
  // Runs before the writer: sees a frame's messages on the next frame; reads one per frame.
  app.add_systems(PreUpdate, [&](MessageReader<Ping> in) {
    if (const Ping* p = in.next()) slow.emplace_back(frame, p->n);
  });
  for (frame = 0; frame < 5; ++frame) app.update();

  EXPECT_EQ(fast, (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {0, 3}, {2, 4}}));
  // The slow reader takes 1 at frame 1; 2 and 3 are dropped after two frames; 4 at frame 3.
  EXPECT_EQ(slow, (std::vector<std::pair<int, int>>{{1, 1}, {3, 4}}));
}

TEST(Messages, BreakingOutOfAReadLeavesTheRestUnread) {
  Messages<Ping> messages;
  for (int i = 0; i < 5; ++i) messages.write({i});
  MessageCursor cursor;
  MessageReader<Ping> reader(&messages, &cursor);
  for (const Ping& p : reader.read()) {
    if (p.n == 1) break;
  }
  EXPECT_EQ(reader.len(), 3u);
  std::vector<int> rest;
  for (const Ping& p : reader.read()) rest.push_back(p.n);
  EXPECT_EQ(rest, (std::vector<int>{2, 3, 4}));
  EXPECT_TRUE(reader.is_empty());
}

// A walk over the last frame's messages and this frame's, started anywhere and
// left anywhere: the messages reached are read, the rest stay for the next walk.
TEST(Messages, AWalkOverBothBuffersLeavesWhatItDidNotReach) {
  struct Case {
    int already_read;  // messages read before the walk (0 to 6)
    int stop_at;       // the walk breaks after reaching this one (-1: it reads to the end)
  };
  const Case cases[] = {{0, -1}, {0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 5}, {1, 1},
                        {1, 4}, {3, -1}, {3, 3}, {4, 5}, {6, -1}, {2, -1}, {5, 5}};
  for (const Case& c : cases) {
    Messages<Ping> messages;
    for (int i = 0; i < 3; ++i) messages.write({i});
    messages.update();  // 0, 1, 2 are last frame's
    for (int i = 3; i < 6; ++i) messages.write({i});
    MessageCursor cursor{static_cast<std::uint64_t>(c.already_read)};
    MessageReader<Ping> reader(&messages, &cursor);
    std::vector<int> walked;
    for (const Ping& p : reader.read()) {
      walked.push_back(p.n);
      if (p.n == c.stop_at) break;
    }
    std::vector<int> expected;
    for (int i = c.already_read; i < 6; ++i) {
      expected.push_back(i);
      if (i == c.stop_at) break;
    }
    EXPECT_EQ(walked, expected) << "from " << c.already_read << " to " << c.stop_at;
    std::vector<int> rest;
    for (const Ping& p : reader.read()) rest.push_back(p.n);
    const int first_left = c.stop_at < 0 ? 6 : c.stop_at + 1;
    std::vector<int> left;
    for (int i = first_left; i < 6; ++i) left.push_back(i);
    EXPECT_EQ(rest, left) << "from " << c.already_read << " to " << c.stop_at;
  }
}

// A walk that reaches nothing (an empty loop body that breaks at once) reads nothing.
TEST(Messages, AWalkLeftBeforeItsFirstMessageReadsNothing) {
  Messages<Ping> messages;
  messages.write({0});
  messages.update();
  messages.write({1});
  MessageCursor cursor;
  MessageReader<Ping> reader(&messages, &cursor);
  {
    auto range = reader.read();
    EXPECT_FALSE(range.begin() == range.end());
  }
  EXPECT_EQ(reader.len(), 2u);
}

// Writers keep their own cursor into the frame's buffer: one that another
// writer, a direct write or the frame's swap moved must still append after
// everything, with the buffer growing under it (strings, so ASan sees a write
// into freed or unconstructed storage).
TEST(Messages, WritersSharingABufferKeepEveryMessageInOrder) {
  Messages<std::string> messages;
  MessageWriter<std::string> a(&messages);
  MessageWriter<std::string> b(&messages);
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    std::string text = fmt::format("messaggio numero {} abbastanza lungo da stare sullo heap", i);
    expected.push_back(text);
    switch (i % 3) {
      case 0: a.write(std::move(text)); break;
      case 1: b.write(std::move(text)); break;
      default: messages.write(std::move(text)); break;
    }
  }
  MessageCursor cursor;
  MessageReader<std::string> reader(&messages, &cursor);
  std::vector<std::string> seen;
  for (const std::string& m : reader.read()) seen.push_back(m);
  EXPECT_EQ(seen, expected);

  messages.update();  // the writers' buffer now holds the other frame's memory
  a.write("dopo");
  b.write("ancora");
  seen.clear();
  for (const std::string& m : reader.read()) seen.push_back(m);
  EXPECT_EQ(seen, (std::vector<std::string>{"dopo", "ancora"}));
  messages.update();
  messages.update();
  EXPECT_TRUE(messages.empty());
  a.write("ultimo");
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages.at(messages.oldest_id()), "ultimo");
}

TEST(MessagesDeath, UnregisteredMessageIsASetUpError) {
  EXPECT_DEATH(
      {
        App app;
        app.add_systems(Update, [](MessageReader<Ping>) {});
        app.update();
      },
      "Ping");
}

}  // namespace
}  // namespace quarn::engine
