/*
 * Checks the two guards on what the server sends: check_server_message, which cleans texts in
 * place and refuses non-finite numbers, and the event queue's limits on forwarded messages by
 * count and by bytes.
 */
#include "net/server_input.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "net/bridge.hpp"

namespace quarn::net {
namespace {

using protocol::ServerMsg;

TEST(ServerInput, EveryTextOfAMessageIsCleanedAndNonFiniteNumbersRefuseIt) {
  // ESC and BEL each become one space while the printable rest of the sequence stays, hence the
  // trailing space in the expected text.
  ServerMsg kick{ServerMsg::Kicked{"bye\x1b]0;pwned\x07"}};
  EXPECT_TRUE(check_server_message(kick));
  EXPECT_EQ(std::get<ServerMsg::Kicked>(kick.value).text, "bye ]0;pwned ");

  ServerMsg::ChatMessage chat;
  chat.line.from_name = "eve\r";
  chat.line.to_name = "ada\x1b";
  chat.line.text = "hi\x08";
  ServerMsg chat_msg{chat};
  EXPECT_TRUE(check_server_message(chat_msg));
  const auto& line = std::get<ServerMsg::ChatMessage>(chat_msg.value).line;
  EXPECT_EQ(line.from_name, "eve ");
  EXPECT_EQ(line.to_name, "ada ");
  EXPECT_EQ(line.text, "hi ");

  const double bad[] = {NAN, INFINITY, -INFINITY};
  for (double v : bad) {
    ServerMsg clock{ServerMsg::Clock{v, 60.0}};
    EXPECT_FALSE(check_server_message(clock)) << v;
    ServerMsg::Territories t;  // deep in a list of records
    t.views.resize(3);
    t.views[2].center.y = v;
    ServerMsg territories{t};
    EXPECT_FALSE(check_server_message(territories)) << v;
    ServerMsg::Settlements s;  // inside a variant
    // The cast to float keeps NaN and the infinities non-finite, so the narrower field must be
    // refused too.
    s.views.push_back(protocol::SettlementView::Foreign{1, {}, protocol::Vec3d(1, 0, 0), 40, static_cast<float>(v)});
    ServerMsg settlements{s};
    EXPECT_FALSE(check_server_message(settlements)) << v;
  }
  ServerMsg fine{ServerMsg::Clock{1e300, -5.0}};
  EXPECT_TRUE(check_server_message(fine));  // large and negative are the features' to judge
}

TEST(EventQueue, ForwardedMessagesAreBoundedAndTheThreadsOwnEventsAreNot) {
  NetQueues q = make_net_queues();
  std::size_t taken = 0;
  while (q.event_tx.push_message({ServerMsg::Pong{1}}, 10)) ++taken;
  // The second argument is the size charged for a message; at 10 bytes each, the count limit is
  // reached before the byte limit.
  EXPECT_EQ(taken, kMaxQueuedEvents);
  q.event_tx.push({NetEvent::Disconnected{"chiuso"}});  // always goes in

  // By bytes too: a few large frames fill it.
  NetQueues big = make_net_queues();
  std::size_t frames = 0;
  while (big.event_tx.push_message({ServerMsg::Pong{1}}, 1 << 20)) ++frames;
  EXPECT_EQ(frames, kMaxQueuedBytes >> 20);

  // Taking events gives their room back.
  std::vector<NetEvent> out(100);
  // The queue holds kMaxQueuedEvents messages plus the Disconnected event. Taking 100 makes room
  // for exactly 100 more; were Disconnected counted, the 100th push would fail.
  EXPECT_EQ(q.event_rx.try_recv_bulk(out.data(), out.size()), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(q.event_tx.push_message({ServerMsg::Pong{2}}, 10));
  EXPECT_FALSE(q.event_tx.push_message({ServerMsg::Pong{3}}, 10));
  NetEvent one;
  ASSERT_TRUE(big.event_rx.try_recv(one));
  EXPECT_TRUE(big.event_tx.push_message({ServerMsg::Pong{1}}, 1 << 20));
}

}  // namespace
}  // namespace quarn::net
