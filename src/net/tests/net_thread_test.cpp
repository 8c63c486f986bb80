#include "net/net_thread.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <limits>
#include <set>
#include <thread>

#include "fake_game_server.hpp"
#include "wait_until.hpp"
#include "quarn/protocol/client_msg.hpp"

namespace quarn::net {
namespace {

using namespace std::chrono_literals;
using protocol::ServerMsg;
using testing::FakeGameServer;

// The network thread of one test, with short time-outs.
class NetThread {
 public:
  explicit NetThread(NetThreadOptions o = fast()) {
    NetQueues q = make_net_queues();
    events_.emplace(std::move(q.event_rx));
    commands_.emplace(std::move(q.command_tx));
    thread_ = std::thread([tx = q.event_tx, rx = q.command_rx, o] {
      run_net_runtime(tx, rx, protocol::Identity::generate(), o);
    });
  }
  ~NetThread() {
    commands_.reset();  // closes the queue: the thread ends its session and stops
    thread_.join();
  }
  // Short enough for the tests that wait one out, long enough for a live
  // handshake on loopback on a loaded machine.
  static NetThreadOptions fast() {
    NetThreadOptions o;
    o.quic_handshake = 3000ms;
    o.game_handshake = 3000ms;
    o.ping_timeout = 3000ms;
    return o;
  }
  void send(NetCommand c) { commands_->send(std::move(c)); }
  void connect(const asio::ip::udp::endpoint& addr, std::optional<quic::Bytes> cert = std::nullopt) {
    send({NetCommand::Connect{"Ada", std::nullopt, std::nullopt, addr, false, std::move(cert)}});
  }
  // Events up to the one `stop` says so of; a failure when none came within
  // the hang guard, far longer than any healthy wait.
  std::vector<NetEvent> events_until(const std::function<bool(const NetEvent&)>& stop,
                                     std::chrono::milliseconds limit = 60000ms) {
    std::vector<NetEvent> out;
    const bool stopped = quarn::testing::wait_until(
        [&] {
          NetEvent e;
          while (events_->try_recv(e)) {
            out.push_back(std::move(e));
            if (stop(out.back())) return true;
          }
          return false;
        },
        limit);
    if (!stopped) ADD_FAILURE() << "hung: the awaited event did not come within " << limit.count() << " ms";
    return out;
  }
  // The events that came before the answer to a ping of a server started now.
  // The thread takes its commands in order and runs a session to its end
  // before it reads the next one, so what an ended session or a dropped
  // command still owed would have come first: an empty answer proves it
  // never comes. The ping's own answer is not among them.
  std::vector<NetEvent> events_before_a_later_ping() {
    FakeGameServer beacon([](quic::ConnectionPtr c) -> asio::awaitable<void> {
      co_await c->wait_closed(std::chrono::seconds(5));
    });
    send({NetCommand::Ping{{beacon.address()}}});
    auto out = events_until([&](const NetEvent& e) {
      const auto* ping = std::get_if<NetEvent::PingResult>(&e.value);
      return ping && ping->addr == beacon.address();
    });
    if (!out.empty()) out.pop_back();
    return out;
  }

 private:
  std::optional<EventReceiver> events_;
  std::optional<CommandSender> commands_;
  std::thread thread_;
};

template <typename T>
bool is(const NetEvent& e) {
  return std::holds_alternative<T>(e.value);
}
bool session_end(const NetEvent& e) { return is<NetEvent::Disconnected>(e) || is<NetEvent::Rejected>(e); }
std::string text_of(const NetEvent& e) {
  if (auto* d = std::get_if<NetEvent::Disconnected>(&e.value)) return d->text;
  if (auto* r = std::get_if<NetEvent::Rejected>(&e.value)) return r->text;
  return "";
}

TEST(NetSession, RelaysTheServerAndEndsOnceWhenKicked) {
  // Every value crossing a co_await is a named local: GCC 12 miscompiles
  // braced temporaries inside co_await expressions of coroutine lambdas.
  FakeGameServer server([](quic::ConnectionPtr c) -> asio::awaitable<void> {
    auto hello = co_await FakeGameServer::greet(c);
    if (!hello || hello->name != "Ada" || hello->protocol_version != protocol::PROTOCOL_VERSION) co_return;
    protocol::HandshakeReply welcome(FakeGameServer::welcome());
    std::vector<std::uint8_t> empty, no_such_message(1, 36);
    ServerMsg::Pong pong;
    pong.value = 7;
    ServerMsg::BalanceJson balance;
    balance.text = "not a balance";
    ServerMsg::Notice notice;
    notice.text = "ciao";
    ServerMsg::Kicked kick;
    kick.text = "troppo rumore";
    co_await FakeGameServer::send_record(c, std::move(welcome));
    co_await FakeGameServer::send_message(c, std::move(pong));
    co_await FakeGameServer::send_frame(c, std::move(empty));            // undecodable: dropped, the session goes on
    co_await FakeGameServer::send_frame(c, std::move(no_such_message));  // no such message
    co_await FakeGameServer::send_message(c, std::move(balance));        // handled on the thread, not forwarded
    co_await FakeGameServer::send_message(c, std::move(notice));
    co_await FakeGameServer::send_message(c, std::move(kick));
    co_await c->flush(std::chrono::seconds(1));
    co_await c->wait_closed(std::chrono::seconds(2));
    c->close(0, "fine");
  });
  NetThread net;
  net.connect(server.address());
  auto events = net.events_until(session_end);
  auto more = net.events_before_a_later_ping();
  events.insert(events.end(), more.begin(), more.end());
  ASSERT_EQ(events.size(), 4u);
  auto* welcome = std::get_if<NetEvent::Welcome>(&events[0].value);
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->welcome.world_seed, 517194u);
  EXPECT_EQ(std::get<ServerMsg::Pong>(events[1].value).value, 7u);
  EXPECT_EQ(std::get<ServerMsg::Notice>(events[2].value).text, "ciao");
  // The kick's reason is the last word: no "stream chiuso" follows it.
  EXPECT_EQ(text_of(events[3]), "espulso: troppo rumore");
}

// The world's side dropped in the middle of a session (the client quitting):
// by the time the drop returns, the thread has left and stopped, so it never
// runs on into the end of the process.
TEST(NetSession, DroppingTheWorldsSideWaitsForTheStartedThreadToStop) {
  std::promise<bool> left;
  auto left_seen = left.get_future();
  testing::Script script = [&left](quic::ConnectionPtr c) -> asio::awaitable<void> {
    if (!co_await FakeGameServer::greet(c)) co_return;
    protocol::HandshakeReply welcome(FakeGameServer::welcome());
    co_await FakeGameServer::send_record(c, std::move(welcome));
    std::vector<std::uint8_t> leave(5);
    left.set_value(static_cast<bool>(co_await c->read_exact(leave)) && leave.back() == 0x0D);
  };
  FakeGameServer server(script);
  NetQueues q = make_net_queues();
  const CommandReceiver watch = q.command_rx;
  ASSERT_TRUE(start_net_thread(q.event_tx, q.command_rx, protocol::Identity::generate(), NetThread::fast()));
  std::optional<CommandSender> commands(std::move(q.command_tx));
  commands->send({NetCommand::Connect{"Ada", std::nullopt, std::nullopt, server.address(), false, std::nullopt}});
  bool welcomed = false;
  ASSERT_TRUE(quarn::testing::wait_until([&] {
    NetEvent e;
    while (q.event_rx.try_recv(e)) welcomed = welcomed || is<NetEvent::Welcome>(e);
    return welcomed;
  }));
  EXPECT_FALSE(watch.thread_ended());
  commands.reset();
  EXPECT_TRUE(watch.thread_ended());
  ASSERT_EQ(left_seen.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(left_seen.get());
}

// What would keep the thread long after the world is gone (a handshake and a
// ping with a silent address, each waiting out its whole time-out) is
// abandoned: the loop is stopped, and what it held is freed (the sanitizer
// run would see a leak).
TEST(NetSession, DroppingTheWorldsSideStopsWhatWouldOutlastIt) {
  asio::io_context io;
  asio::ip::udp::socket hole(io, {asio::ip::make_address("127.0.0.1"), 0});
  NetThreadOptions o = NetThread::fast();
  o.quic_handshake = 60s;
  o.ping_timeout = 60s;
  NetQueues q = make_net_queues();
  const CommandReceiver watch = q.command_rx;
  ASSERT_TRUE(start_net_thread(q.event_tx, q.command_rx, protocol::Identity::generate(), o));
  std::optional<CommandSender> commands(std::move(q.command_tx));
  commands->send({NetCommand::Ping{{hole.local_endpoint()}}});
  commands->send({NetCommand::Connect{"Ada", std::nullopt, std::nullopt, hole.local_endpoint(), false, std::nullopt}});
  // Both have begun: the silent address heard from two client sockets.
  hole.non_blocking(true);
  std::set<asio::ip::udp::endpoint> senders;
  ASSERT_TRUE(quarn::testing::wait_until([&] {
    std::array<std::uint8_t, 2048> datagram;
    asio::ip::udp::endpoint from;
    std::error_code ec;
    while (hole.receive_from(asio::buffer(datagram), from, 0, ec) > 0 && !ec) senders.insert(from);
    return senders.size() >= 2;
  })) << "hung: the ping and the handshake never reached the silent address";
  commands.reset();
  EXPECT_TRUE(watch.thread_ended());
}

TEST(NetSession, SendingAfterTheThreadEndedReportsTheDrop) {
  NetQueues q = make_net_queues();
  NetBridge bridge{std::move(q.event_rx), std::move(q.command_tx)};
  EXPECT_TRUE(send_to_server(bridge, protocol::ClientMsg::Ping{}));
  q.command_rx.mark_thread_ended();
  EXPECT_FALSE(send_to_server(bridge, protocol::ClientMsg::Ping{}));
}

TEST(NetSession, ARefusalIsTheOnlyEvent) {
  FakeGameServer server([](quic::ConnectionPtr c) -> asio::awaitable<void> {
    if (!co_await FakeGameServer::greet(c)) co_return;
    protocol::HandshakeReply refusal(protocol::RejectReason(protocol::RejectReason::WrongPassword{}));
    co_await FakeGameServer::send_record(c, std::move(refusal));
    co_await c->wait_closed(std::chrono::seconds(2));
  });
  NetThread net;
  net.connect(server.address());
  auto events = net.events_until(session_end);
  auto more = net.events_before_a_later_ping();
  events.insert(events.end(), more.begin(), more.end());
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(is<NetEvent::Rejected>(events[0]));
  EXPECT_EQ(text_of(events[0]), protocol::reject_reason_text(protocol::RejectReason::WrongPassword{}));
}

TEST(NetSession, SendsWhatWasQueuedEarlyDropsWhatIsTooLargeAndLeavesWithTheLeaveFrame) {
  std::promise<std::vector<std::vector<std::uint8_t>>> got;
  auto frames = got.get_future();
  testing::Script script = [&got](quic::ConnectionPtr c) -> asio::awaitable<void> {
    if (!co_await FakeGameServer::greet(c)) co_return;
    protocol::HandshakeReply welcome(FakeGameServer::welcome());
    co_await FakeGameServer::send_record(c, std::move(welcome));
    std::vector<std::vector<std::uint8_t>> seen;
    for (int i = 0; i < 2; ++i) {
      std::vector<std::uint8_t> raw(i == 0 ? 7 : 5);
      if (!co_await c->read_exact(raw)) break;
      seen.push_back(raw);
    }
    got.set_value(seen);
  };
  FakeGameServer server(script);
  NetThread net;
  net.connect(server.address());
  // Too large for any server: dropped by the client, the session goes on.
  net.send({NetCommand::Send{protocol::ClientMsg::Chat{protocol::ChatChannel::Global, std::string(2 << 20, 'x'), {}}}});
  net.send({NetCommand::Send{protocol::ClientMsg::Ping{300}}});  // before the Welcome: kept until the session lives
  ASSERT_FALSE(net.events_until([](const NetEvent& e) { return is<NetEvent::Welcome>(e); }).empty());
  net.send({NetCommand::Disconnect{}});
  auto events = net.events_until(session_end);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(text_of(events.back()), "chiuso");
  ASSERT_EQ(frames.wait_for(5s), std::future_status::ready);
  const auto seen = frames.get();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::vector<std::uint8_t>{0x03, 0x00, 0x00, 0x00, 0x0A, 0xAC, 0x02}));
  EXPECT_EQ(seen[1], (std::vector<std::uint8_t>{0x01, 0x00, 0x00, 0x00, 0x0D}));
}

TEST(NetSession, AQuietSessionIsKeptAliveWithPings) {
  std::promise<int> pings;
  auto count = pings.get_future();
  testing::Script script = [&pings](quic::ConnectionPtr c) -> asio::awaitable<void> {
    if (!co_await FakeGameServer::greet(c)) co_return;
    protocol::HandshakeReply welcome(FakeGameServer::welcome());
    co_await FakeGameServer::send_record(c, std::move(welcome));
    int n = 0;
    for (; n < 2; ++n) {
      auto body = co_await server::read_frame(*c);
      if (!body) break;
      auto m = protocol::decode_client_message(*body);
      if (!m || !std::holds_alternative<protocol::ClientMsg::Ping>(m->value)) break;
    }
    pings.set_value(n);
  };
  FakeGameServer server(script);
  NetThreadOptions o = NetThread::fast();
  o.keepalive = 100ms;
  NetThread net(o);
  net.connect(server.address());
  ASSERT_EQ(count.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(count.get(), 2);
}

TEST(NetSession, EveryStallingStepEndsWithItsText) {
  struct Case {
    const char* name;
    testing::Script script;
    bool wrong_pin;
    std::string expected;
  };
  const Case cases[] = {
      {"silent after the QUIC handshake",
       [](quic::ConnectionPtr c) -> asio::awaitable<void> {
         if (co_await c->handshake()) co_await c->wait_closed(std::chrono::seconds(5));
       },
       false, std::string(kHandshakeTimedOut)},
      {"oversized challenge",
       [](quic::ConnectionPtr c) -> asio::awaitable<void> {
         if (!co_await c->handshake() || !c->open_stream()) co_return;
         quic::Bytes length{0x01, 0x00, 0x10, 0x00};  // 1 MiB + 1
         co_await c->write(std::move(length));
         co_await c->wait_closed(std::chrono::seconds(5));
       },
       false, "frame troppo grande: 1048577"},
      {"another certificate than the pinned one",
       [](quic::ConnectionPtr c) -> asio::awaitable<void> { co_await c->wait_closed(std::chrono::seconds(5)); },
       true, "handshake QUIC"},
  };
  for (const Case& c : cases) {
    FakeGameServer server(c.script);
    NetThread net;
    std::optional<quic::Bytes> pin;
    if (c.wrong_pin) pin = quic::generate_certificate({"localhost"})->der;
    net.connect(server.address(), pin);
    auto events = net.events_until(session_end);
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(text_of(events[0]), c.expected) << c.name;
  }
}

TEST(NetSession, NobodyListeningEndsWithTheQuicStep) {
  asio::io_context io;
  asio::ip::udp::socket hole(io, {asio::ip::make_address("127.0.0.1"), 0});  // takes the port, never answers
  NetThread net;
  net.connect(hole.local_endpoint());
  auto events = net.events_until(session_end);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(text_of(events[0]), "handshake QUIC");
}

TEST(ServerPings, AnswerForALiveServerAndStaySilentForADeadOne) {
  FakeGameServer server(
      [](quic::ConnectionPtr c) -> asio::awaitable<void> { co_await c->wait_closed(std::chrono::seconds(5)); });
  asio::io_context io;
  asio::ip::udp::socket hole(io, {asio::ip::make_address("127.0.0.1"), 0});
  // One ping at a time: the live server's second answer comes only once the
  // dead one's ping has waited out its time-out, so nothing it owed is missed.
  NetThreadOptions o = NetThread::fast();
  o.max_pings_in_flight = 1;
  NetThread net(o);
  net.send({NetCommand::Ping{{server.address(), hole.local_endpoint(), server.address()}}});
  int answers = 0;
  auto events = net.events_until([&](const NetEvent& e) { return is<NetEvent::PingResult>(e) && ++answers == 2; });
  ASSERT_EQ(events.size(), 2u);
  for (const NetEvent& e : events) {
    auto* ping = std::get_if<NetEvent::PingResult>(&e.value);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->addr, server.address());
  }
}

TEST(ServerPings, TheRoundTripIsInWholeMillisecondsAndSaturates) {
  using std::chrono::steady_clock;
  const struct {
    steady_clock::duration d;
    std::uint32_t ms;
  } cases[] = {
      {steady_clock::duration::zero(), 0u},
      {-5ms, 0u},
      {std::chrono::microseconds(1999), 1u},
      {1500ms, 1500u},
      {std::chrono::hours(24 * 365 * 200), std::numeric_limits<std::uint32_t>::max()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(whole_millis(c.d), c.ms) << std::chrono::duration_cast<std::chrono::microseconds>(c.d).count() << " us";
  }
}

TEST(NetSession, CommandsWithoutASessionAreDropped) {
  NetThread net;
  net.send({NetCommand::Send{protocol::ClientMsg::Ping{1}}});
  net.send({NetCommand::Disconnect{}});
  EXPECT_TRUE(net.events_before_a_later_ping().empty());
}

}  // namespace
}  // namespace quarn::net

namespace quarn::net {
namespace {

TEST(NetSession, AHostileServersMessagesAreCheckedOnceAndItsFloodEndsTheSession) {
  // Set once the client has closed the flooded connection (static: the coroutine captures nothing).
  static std::atomic<bool> closed_by_client{false};
  closed_by_client = false;
  testing::Script script = [](quic::ConnectionPtr c) -> asio::awaitable<void> {
    if (!co_await FakeGameServer::greet(c)) co_return;
    protocol::HandshakeReply welcome(FakeGameServer::welcome());
    co_await FakeGameServer::send_record(c, std::move(welcome));
    co_await FakeGameServer::send_message(c, ServerMsg::Clock{std::nan(""), 60.0});  // refused
    ServerMsg::Notice notice{"bell\x07 and \x1b[2Jclear"};  // named: see the helpers' note on GCC 12
    co_await FakeGameServer::send_message(c, std::move(notice));
    // Far more than the game takes between two frames (nobody drains here).
    for (std::size_t i = 0; i < kMaxQueuedEvents + 10; ++i) {
      if (!co_await FakeGameServer::send_message(c, ServerMsg::Pong{i})) break;
    }
    if (co_await c->wait_closed(std::chrono::seconds(120))) closed_by_client = true;
  };
  FakeGameServer server(script);
  NetThread net;
  net.connect(server.address());
  // Nothing is taken until the flood is in: the queue fills up and the client hangs up.
  ASSERT_TRUE(quarn::testing::wait_until([] { return closed_by_client.load(); }))
      << "hung: the client never closed the flooded connection";
  auto events = net.events_until(session_end, 20000ms);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(text_of(events.back()), kServerFlooding);
  std::size_t pongs = 0;
  bool clock = false, notice = false;
  for (const NetEvent& e : events) {
    pongs += std::holds_alternative<ServerMsg::Pong>(e.value);
    clock = clock || std::holds_alternative<ServerMsg::Clock>(e.value);
    if (auto* n = std::get_if<ServerMsg::Notice>(&e.value)) {
      notice = true;
      EXPECT_EQ(n->text, "bell  and  [2Jclear");
    }
  }
  EXPECT_FALSE(clock);
  EXPECT_TRUE(notice);
  EXPECT_LE(pongs, kMaxQueuedEvents);
}

TEST(NetSession, ALeaveWithAReasonEndsWithThatReason) {
  testing::Script script = [](quic::ConnectionPtr c) -> asio::awaitable<void> {
    if (!co_await FakeGameServer::greet(c)) co_return;
    protocol::HandshakeReply welcome(FakeGameServer::welcome());
    co_await FakeGameServer::send_record(c, std::move(welcome));
    co_await c->wait_closed(std::chrono::seconds(10));
  };
  FakeGameServer server(script);
  NetThread net;
  net.connect(server.address());
  ASSERT_FALSE(net.events_until([](const NetEvent& e) { return is<NetEvent::Welcome>(e); }).empty());
  net.send({NetCommand::Disconnect{std::string("il server non risponde più")}});
  auto events = net.events_until(session_end);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(text_of(events.back()), "il server non risponde più");
}

}  // namespace
}  // namespace quarn::net
