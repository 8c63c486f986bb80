/*
 * Drives the network pump by itself: tests push server and connection events into the queue's
 * sender, advance the app, then read back the resources and messages the pump wrote. The pump is
 * the only system added here directly, so a changed session, clock, console or state traces back
 * to the events pushed. A state the pump asks for is entered in the following frame, so tests that
 * check the state use run(), which advances two frames. Tests about the work of a single frame
 * call app.update() themselves. Text checks share one pattern: control characters become spaces,
 * and length is counted in Unicode scalars, not bytes.
 */
#include "flow/net_pump.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "flow/local_server.hpp"
#include "gameplay/chat/chat_text.hpp"
#include "shared/world_seed.hpp"
#include "quarn/core/shown_text.hpp"

namespace quarn::game {
namespace {

using net::NetEvent;
using protocol::ServerMsg;

// The pump alone in an app, with the sinks it writes and a way to feed it.
struct PumpApp {
  // The members are initialised in declaration order, and events copies q.event_tx, so q has to
  // stay above it. The constructor later moves the pump's two ends out of q; the copied sender is
  // what tests push through.
  engine::App app;
  net::NetQueues q = net::make_net_queues();
  net::EventSender events = q.event_tx;

  // The sinks and the NetBridge go in before the first update, because pump_net already runs in
  // that update, with an empty queue. A test that needs another starting screen passes it here, so
  // the state is entered before any event is pushed.
  explicit PumpApp(AppState start = AppState::Login) {
    app.init_state(start);
    app.init_resource<Session>();
    register_pump_sinks(app);
    app.insert_resource(net::NetBridge{std::move(q.event_rx), std::move(q.command_tx)});
    app.add_systems(engine::Update, pump_net);
    app.update();  // enters the first state
  }
  void push(NetEvent e) { events.push(std::move(e)); }
  // One frame for the pump, one for the state it asked for.
  void run() {
    app.update();
    app.update();
  }
  engine::World& w() { return app.world(); }
  Session& session() { return w().resource_mut<Session>(); }
  AppState state() { return w().resource<engine::State<AppState>>().get(); }
  // Copies every message still held, from the oldest id up to but not including next_id, without
  // consuming any. Tests that count messages after run() depend on them outliving the second
  // frame. The result is returned by value, so callers keep it in a named variable before taking
  // references into it.
  template <typename T>
  std::vector<T> messages() {
    const auto& m = w().resource<engine::Messages<T>>();
    std::vector<T> out;
    for (auto id = m.oldest_id(); id < m.next_id(); ++id) out.push_back(m.at(id));
    return out;
  }
};

// The player's first byte, 9, and the Gm role are what the join test looks for afterwards; the
// role arrives in the session as the number 1.
NetEvent welcome(std::uint64_t seed = 517194) {
  protocol::Welcome w;
  w.player[0] = 9;
  w.world_seed = seed;
  w.role = protocol::Role::Gm;
  return {NetEvent::Welcome{w}};
}

// The id goes into the first byte of the identity, so row(4, ...) can be matched against a session
// whose own id came from row(4, ...) too. The 300.0 in the reported view is the value later
// expected as the radius of the session's territory.
protocol::PlayerListEntry row(std::uint8_t id, std::optional<protocol::Vec3d> home) {
  protocol::PlayerListEntry r;
  r.identity[0] = id;
  r.name = "p" + std::to_string(id);
  r.home = home;
  r.view = protocol::ReportedView{protocol::Vec3d(0, 1, 0), 300.0};
  return r;
}

TEST(NetPump, AnAcceptedJoinStartsLoadingFromAnyState) {
  PumpApp a(AppState::MainMenu);
  // An old closing text and a used load status are in place before the join, so the checks below
  // show that the pump cleared them and did not merely find defaults.
  a.session().net_text = "chiuso";
  a.w().resource_mut<loading::LoadStatus>() = {std::nullopt, 66, true};
  a.push(welcome(4242));
  a.run();
  EXPECT_EQ(a.state(), AppState::Loading);
  const Session& s = a.session();
  EXPECT_EQ(s.me->at(0), 9);
  EXPECT_EQ(s.welcome->seed, 4242u);
  EXPECT_EQ(s.role, 1);
  EXPECT_FALSE(s.net_text);
  EXPECT_EQ(a.w().resource<WorldSeed>().value, 4242u);
  const auto& load = a.w().resource<loading::LoadStatus>();
  EXPECT_FALSE(load.sent);
  EXPECT_FALSE(load.finished);
}

// Each case builds a fresh app in one state, fills the session and then ends the connection. The
// session is emptied in all seven states, but only the four from Connecting onwards lead to the
// main menu; the first three keep their screen and just receive the text.
TEST(NetPump, TheEndOfASessionEmptiesItAndReturnsToTheMenuFromSessionStates) {
  struct Case {
    AppState state;
    bool to_menu;
  };
  const Case cases[] = {{AppState::Login, false},      {AppState::MainMenu, false},
                        {AppState::ServerList, false}, {AppState::Connecting, true},
                        {AppState::Loading, true},     {AppState::TownHallPlacement, true},
                        {AppState::InGame, true}};
  for (const Case& c : cases) {
    PumpApp a(c.state);
    // Present in every case, so the check at the end covers both outcomes: removed when the player
    // is sent to the menu, kept when the screen stays as it was.
    a.w().insert_resource(LocalServer{});
    Session& s = a.session();
    s.me = protocol::PlayerId{1};
    s.home = protocol::Vec3d(1, 0, 0);
    s.players = PlayersInfo{};
    s.role = 3;
    s.territories[protocol::PlayerId{2}] = {};
    s.own_settlements[5] = {};
    // Unlike the other fields set here, this one has to survive the end of the session.
    s.spectator = true;
    a.push({NetEvent::Disconnected{"stream chiuso"}});
    a.run();
    const Session& after = a.session();
    EXPECT_EQ(after.net_text, "stream chiuso");
    EXPECT_FALSE(after.me || after.home || after.players || after.welcome);
    EXPECT_EQ(after.role, 0);
    EXPECT_TRUE(after.territories.empty() && after.own_settlements.empty());
    EXPECT_TRUE(after.spectator);
    EXPECT_EQ(a.state(), c.to_menu ? AppState::MainMenu : c.state) << static_cast<int>(c.state);
    // A server started for the session that ended is stopped with it.
    EXPECT_EQ(a.w().contains_resource<LocalServer>(), !c.to_menu);
    // One message for each feature, even in the states that do not change screen. After two frames
    // the count is still one, so the end of a session is announced once and not again in the next
    // frame.
    EXPECT_EQ(a.messages<units::UnitsMsg>().size(), 1u);
    EXPECT_EQ(a.messages<veins::VeinsMsg>().size(), 1u);
    EXPECT_EQ(a.messages<buildings::BuildingsMsg>().size(), 1u);
    EXPECT_EQ(a.messages<plugins::trees::TreesMsg>().size(), 1u);
  }
}

TEST(NetPump, ClockValuesThatAreNegativeOrNotFiniteNeverReachTheClock) {
  PumpApp a;
  // This reference is held across several frames, so the test relies on the pump changing the
  // clock in place.
  auto& clock = a.w().resource_mut<plugins::clock::GameClock>();
  clock = {5000.0, 60.0, true};
  const double nan = std::nan("");
  // A negative time becomes 0, while a rate that is not a number leaves the old one: {5000, 60,
  // paused} turns into time 0, rate 60, running.
  a.push({ServerMsg::Clock{-3.0, nan}});
  a.run();
  EXPECT_EQ(clock.time, 0.0);
  EXPECT_EQ(clock.rate, 60.0);
  EXPECT_FALSE(clock.paused);
  // Both events are applied in the same frame. The infinite time and the NaN start time leave the
  // clock at 0, and the negative rate of -2 becomes 0.
  a.push({ServerMsg::Clock{INFINITY, -2.0}});
  a.push({ServerMsg::GameStarted{nan}});
  a.run();
  EXPECT_EQ(clock.time, 0.0);
  EXPECT_EQ(clock.rate, 0.0);
  a.push({ServerMsg::Clock{86400.5, 30.0}});
  a.run();
  EXPECT_EQ(clock.time, 86400.5);
  EXPECT_EQ(clock.rate, 30.0);
  a.push({ServerMsg::Clock{86400.5, 1e300}});
  a.run();
  EXPECT_EQ(clock.rate, plugins::clock::kMaxClockRate) << "a speed that would make the time infinite is bounded";
}

TEST(NetPump, RepliesGoToTheConsoleAndTheCameraStaysOnThePlanet) {
  PumpApp a;
  auto& console = a.w().resource_mut<plugins::console::ConsoleState>();
  console.reply_opens = true;  // the player sent a command
  // The carriage return goes with its line feed, and the final line feed adds no empty line, so
  // this reply gives exactly two lines.
  a.push({ServerMsg::CommandReply{"uno\r\ndue\n"}});
  a.run();
  EXPECT_EQ(console.lines, (std::vector<std::string>{"uno", "due"}));
  EXPECT_TRUE(console.open);
  console.open = false;
  console.reply_opens = true;
  a.push({ServerMsg::CommandReply{""}});
  // The first point lies straight along the y axis, where the latitude would be a full quarter
  // turn, so it is held at kMaxLatitude. The second has no direction at all: it must neither move
  // the camera nor write a console line, which is why the last line still names Ada.
  a.push({ServerMsg::CameraTo{"Ada", protocol::Vec3d(0, 12742, 0)}});
  a.push({ServerMsg::CameraTo{"Nulla", protocol::Vec3d(0, 0, 0)}});
  a.run();
  EXPECT_TRUE(console.open);
  const auto& cam = a.w().resource<plugins::camera::OrbitCam>();
  EXPECT_DOUBLE_EQ(cam.lat, plugins::camera::kMaxLatitude);
  EXPECT_EQ(console.lines.back(), "camera su Ada");
  // While another text line holds the keyboard the reply is kept, not shown.
  console.open = false;
  console.reply_opens = true;
  a.w().resource_mut<input::TextCapture>().on = true;
  a.push({ServerMsg::CommandReply{"tre"}});
  a.run();
  EXPECT_FALSE(console.open);
  EXPECT_EQ(console.lines.back(), "tre");
  // Empty lines inside a reply are kept, and a lone line feed is one empty line, while an empty
  // reply is none. With a limit the last lines win: "a", "b", "c" limited to 2 gives "b", "c".
  EXPECT_EQ(reply_lines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(reply_lines("a\nb\r\nc\n", 2), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(reply_lines("\n"), (std::vector<std::string>{""}));
  EXPECT_TRUE(reply_lines("").empty());
  // A point on the x axis gives a quarter turn as the second value, whatever its distance. A
  // coordinate that is not a number gives no target.
  auto east = camera_target(protocol::Vec3d(5, 0, 0));
  ASSERT_TRUE(east);
  EXPECT_DOUBLE_EQ(east->second, M_PI / 2);
  EXPECT_FALSE(camera_target(protocol::Vec3d(NAN, 0, 1)));
}

// Follows settlement 7 from foreign to own: storing it in one map has to erase it from the other,
// or the same id would be found in both. The last event also names 8, which was never stored, and
// an unknown id must be ignored.
TEST(NetPump, SettlementsLiveInExactlyOneMap) {
  PumpApp a;
  protocol::SettlementView::Foreign foreign{7, {}, protocol::Vec3d(1, 0, 0), 40, 140};
  protocol::SettlementView::Own own;
  own.id = 7;
  a.push({ServerMsg::Settlements{{protocol::SettlementView(foreign)}}});
  a.run();
  EXPECT_EQ(a.session().foreign_settlements.count(7), 1u);
  a.push({ServerMsg::Settlements{{protocol::SettlementView(own)}}});
  a.run();
  EXPECT_EQ(a.session().foreign_settlements.count(7), 0u);
  EXPECT_EQ(a.session().own_settlements.count(7), 1u);
  a.push({ServerMsg::SettlementsGone{{7, 8}}});
  a.run();
  EXPECT_TRUE(a.session().own_settlements.empty());
}

TEST(NetPump, PlayerListsMoveBetweenCapitalPlacementAndTheGame) {
  struct Case {
    AppState state;
    bool started;
    bool home;
    bool spectator;
    AppState expected;
  };
  // In order: a running game with a home enters play; losing the home goes back to placement; a
  // lobby moves nobody; a spectator needs no home to enter; and a list that arrives during loading
  // does not cut the loading short.
  const Case cases[] = {
      {AppState::TownHallPlacement, true, true, false, AppState::InGame},
      {AppState::InGame, true, false, false, AppState::TownHallPlacement},
      {AppState::TownHallPlacement, false, true, false, AppState::TownHallPlacement},
      {AppState::TownHallPlacement, true, false, true, AppState::InGame},
      {AppState::Loading, true, true, false, AppState::Loading},
  };
  for (const Case& c : cases) {
    PumpApp a(c.state);
    // The pump finds the player's own row by this identity, so it has to be set before the list
    // arrives.
    a.session().me = row(4, std::nullopt).identity;
    a.session().spectator = c.spectator;
    ServerMsg::PlayerList list;
    list.phase = c.started ? protocol::GamePhase::Running : protocol::GamePhase::Lobby;
    // Another player's row, always with a home, comes first. A pump that took the first row, or
    // any row with a home, would fail the cases in which the player has none.
    list.players = {row(3, protocol::Vec3d(0, 0, 1)), row(4, c.home ? std::optional(protocol::Vec3d(1, 0, 0)) : std::nullopt)};
    a.push({list});
    a.run();
    EXPECT_EQ(a.state(), c.expected) << static_cast<int>(c.state) << c.started << c.home << c.spectator;
    EXPECT_EQ(a.session().home.has_value(), c.home);
    ASSERT_TRUE(a.session().territory);
    EXPECT_EQ(a.session().territory->radius, 300.0);
  }
}

TEST(NetPump, AppliesTenThousandEventsInOneFrame) {
  PumpApp a;
  for (std::uint64_t i = 0; i < 10000; ++i) a.push({ServerMsg::UnitsGone{{i}}});
  // A single update on purpose: a limit on events per frame would leave some in the queue, and the
  // try_recv below would find them. The message count shows that none were merged or dropped on
  // the way.
  a.app.update();
  EXPECT_EQ(a.messages<units::UnitsMsg>().size(), 10000u);
  net::NetEvent left;
  EXPECT_FALSE(a.w().resource<net::NetBridge>().events.try_recv(left));
}

TEST(NetPump, TheSessionKeepsBoundedListsFromTheServer) {
  PumpApp a(AppState::InGame);
  // Copies the number into the first bytes of a zeroed id, so different numbers give different
  // owners and owner(3) can be rebuilt later to look up the same entry.
  auto owner = [](std::uint32_t i) {
    protocol::PlayerId id{};
    std::memcpy(id.data(), &i, sizeof i);
    return id;
  };
  // Territories from ever-new owners: the first kMaxTerritories are kept,
  // and a known owner is still updated past the bound.
  for (std::uint32_t batch = 0; batch < 5; ++batch) {
    ServerMsg::Territories t;
    for (std::uint32_t i = 0; i < 1000; ++i) t.views.push_back({owner(batch * 1000 + i), {}, 10.0, 1});
    a.push({std::move(t)});
  }
  // Queued after 5 × 1000 different owners, so the map is already at its bound when this arrives.
  // Owner 3 came in the first batch and is therefore among those kept; its radius must go from 10
  // to 99 instead of being refused as one more entry.
  ServerMsg::Territories again;
  again.views.push_back({owner(3), {}, 99.0, 1});
  a.push({std::move(again)});
  // Settlements, and a player list longer than the bound.
  for (std::uint64_t batch = 0; batch < 70; ++batch) {
    ServerMsg::Settlements s;
    for (std::uint64_t i = 0; i < 1000; ++i) {
      s.views.push_back(protocol::SettlementView::Foreign{batch * 1000 + i, {}, protocol::Vec3d(1, 0, 0), 40, 140});
    }
    a.push({std::move(s)});
  }
  ServerMsg::PlayerList list;
  // The added rows are all alike, so the bound has to count rows and not different players.
  list.players.resize(kMaxPlayerRows + 10);
  a.push({std::move(list)});
  // Directories longer than the bound: each replaces the last, none adds to it.
  for (int copy = 0; copy < 2; ++copy) {
    ServerMsg::PlayerDirectory d;
    d.rows.resize(plugins::chat::social::kMaxDirectoryRows + 10);
    a.push({std::move(d)});
  }
  a.app.update();
  EXPECT_EQ(a.w().resource<plugins::chat::social::SocialUi>().rows.size(), plugins::chat::social::kMaxDirectoryRows);
  EXPECT_EQ(a.session().territories.size(), kMaxTerritories);
  EXPECT_EQ(a.session().territories.at(owner(3)).radius, 99.0);
  EXPECT_EQ(a.session().foreign_settlements.size(), kMaxSettlements);
  ASSERT_TRUE(a.session().players);
  EXPECT_EQ(a.session().players->rows.size(), kMaxPlayerRows);
  EXPECT_TRUE(a.session().over_bounds_logged);
  // Gone rows make room again.
  a.push({ServerMsg::TerritoriesGone{{owner(0)}}});
  ServerMsg::Territories late;
  late.views.push_back({owner(999999), {}, 5.0, 1});
  a.push({std::move(late)});
  a.app.update();
  EXPECT_EQ(a.session().territories.count(owner(999999)), 1u);
}

// Chat, directory and guild texts reach their features cleaned and bounded,
// a history no longer than the card keeps.
TEST(NetPump, ChatDirectoryAndGuildTextsArriveCleaned) {
  PumpApp a(AppState::InGame);
  protocol::ChatLogLine line;
  // The literal is split in two because a hex escape takes in every hex digit that follows, and
  // the "a" of "annA" is one. The escaped bytes must vanish without leaving a space, so the shown
  // name begins with "annA" and is then cut to kMaxShownName.
  line.from_name = "\xE2\x80\xAE" "annA" + std::string(100, 'n');
  line.text = std::string(1 << 20, 'x') + "\n";
  a.push({ServerMsg::ChatMessage{line}});
  std::vector<protocol::ChatLogLine> history(1000, protocol::ChatLogLine{});
  // Only the last of 1000 lines has text, so finding it at the end of the shortened history shows
  // that the oldest lines are the ones dropped. Its tab becomes a space.
  history.back().text = "ultima\triga";
  a.push({ServerMsg::ChatHistory{history}});
  a.push({ServerMsg::Notice{"avviso\r\nfine"}});
  protocol::PlayerDirectoryRow row;
  row.name = "a\xE2\x81\xA6" "b";
  row.guild = std::string(50, 'g');
  row.villages.push_back({"villa\x1b", {0, 0, 1}, 1, 1, true});
  a.push({ServerMsg::PlayerDirectory{{row}}});
  protocol::Guild g;
  g.name = "Lupi\n";
  g.members.push_back({{}, "m\xE2\x80\xAA" "1"});
  a.push({ServerMsg::GuildState{g}});
  a.app.update();
  const auto chat = a.messages<plugins::chat::ChatMsgEvent>();
  // Messages keep the order of the events, so the indexes below stand for chat line, history and
  // notice. The count is asserted first because indexing a shorter vector would be undefined.
  ASSERT_EQ(chat.size(), 3u);
  const auto& got = std::get<plugins::chat::ChatMsgEvent::Line>(chat[0].value).line;
  EXPECT_EQ(core::scalar_count(got.text), plugins::chat::kMaxShownText);
  // The ellipsis that marks the cut counts towards the limit: the text is exactly kMaxShownText
  // scalars long with it included.
  EXPECT_TRUE(got.text.ends_with("…"));
  EXPECT_TRUE(got.from_name.starts_with("annA"));
  EXPECT_EQ(core::scalar_count(got.from_name), plugins::chat::kMaxShownName);
  const auto& past = std::get<plugins::chat::ChatMsgEvent::History>(chat[1].value).lines;
  EXPECT_EQ(past.size(), plugins::chat::kMaxChatLines);
  EXPECT_EQ(past.back().text, "ultima riga");
  // Two spaces, because the carriage return and the line feed are each replaced and not joined
  // into one.
  EXPECT_EQ(std::get<plugins::chat::ChatMsgEvent::Notice>(chat[2].value).text, "avviso  fine");
  const auto& social = a.w().resource<plugins::chat::social::SocialUi>();
  ASSERT_EQ(social.rows.size(), 1u);
  EXPECT_TRUE(social.dirty);
  EXPECT_EQ(social.rows[0].name, "ab");
  EXPECT_EQ(core::scalar_count(*social.rows[0].guild), plugins::chat::kMaxShownName);
  EXPECT_EQ(social.rows[0].villages[0].name, "villa ");
  const auto guilds = a.messages<plugins::guilds::GuildMsg>();
  ASSERT_EQ(guilds.size(), 1u);
  const auto& state = std::get<plugins::guilds::GuildMsg::State>(guilds[0].value).guild;
  ASSERT_TRUE(state);
  EXPECT_EQ(state->name, "Lupi ");
  EXPECT_EQ(state->members[0].name, "m1");
}

// A hostile server's replies: one of 900 KB and a line of 100 KB keeps the
// console's last lines, each cut; replies the player did not ask for never
// open the console, and one command opens it once, whatever follows.
TEST(NetPump, RepliesAreBoundedAndOpenTheConsoleOncePerCommand) {
  PumpApp a(AppState::InGame);
  auto& console = a.w().resource_mut<plugins::console::ConsoleState>();
  std::string huge;
  // The numbered lines add up to at least 900,000 bytes, and the 100,000 letters after them have
  // no line feed, so they form one last line that must be cut on its own.
  for (int i = 0; huge.size() < 900'000; ++i) huge += "riga " + std::to_string(i) + "\n";
  huge += std::string(100'000, 'L');
  a.push({ServerMsg::CommandReply{huge}});
  a.run();
  EXPECT_FALSE(console.open) << "a reply nobody asked for";
  ASSERT_EQ(console.lines.size(), plugins::console::kConsoleLines);
  std::size_t bytes = 0;
  for (const auto& line : console.lines) bytes += line.size();
  // A Unicode scalar takes at most four bytes in UTF-8, so lines × scalars × 4 is the most the
  // console can hold if both limits are kept.
  EXPECT_LE(bytes, plugins::console::kConsoleLines * plugins::console::kConsoleLineScalars * 4);
  EXPECT_EQ(core::scalar_count(console.lines.back()), plugins::console::kConsoleLineScalars);
  EXPECT_TRUE(console.lines[6].starts_with("riga ")) << console.lines[6];

  // The first reply uses this permission up. The five that follow are still added to the lines,
  // but the console stays closed until something sets it again.
  console.reply_opens = true;  // the player's command
  a.push({ServerMsg::CommandReply{"risposta"}});
  a.run();
  EXPECT_TRUE(console.open);
  console.open = false;  // the player closes it; the server keeps replying
  for (int i = 0; i < 5; ++i) {
    a.push({ServerMsg::CommandReply{"ancora\x1b[2J"}});
    a.run();
  }
  EXPECT_FALSE(console.open);
  // Only the escape byte is replaced by a space; the printable characters after it stay as plain
  // text.
  EXPECT_EQ(console.lines.back(), "ancora [2J");
}

// The texts that end a session and the other texts a server shows reach the
// game cleaned and cut: a kick of a megabyte is a line of the menu.
TEST(NetPump, SessionEndsAndPlacementRefusalsArriveCleanedAndCut) {
  PumpApp a(AppState::InGame);
  a.push({ServerMsg::PlacementRejected{"troppo\x1b[2J vicino" + std::string(1 << 20, 'x')}});
  // One frame is enough here, since a refused placement gives a message and the test expects no
  // change of state.
  a.app.update();
  const auto built = a.messages<buildings::BuildingsMsg>();
  ASSERT_EQ(built.size(), 1u);
  const auto& why = std::get<buildings::BuildingsMsg::Rejected>(built[0].value).reason;
  EXPECT_TRUE(why.starts_with("troppo [2J vicino")) << why.substr(0, 40);
  EXPECT_EQ(core::scalar_count(why), plugins::chat::kMaxShownText);

  a.push({NetEvent::Disconnected{"espulso: via\x1b]0;x\x07" "\xE2\x80\xAE" + std::string(1'000'000, 'K')}});
  a.run();
  EXPECT_EQ(a.state(), AppState::MainMenu);
  ASSERT_TRUE(a.session().net_text);
  // The two control bytes turn into spaces, while the three escaped bytes before the first K
  // disappear, which leaves "x K" with a single space. The cut to kMaxShownText applies to this
  // cleaned text.
  EXPECT_TRUE(a.session().net_text->starts_with("espulso: via ]0;x K")) << a.session().net_text->substr(0, 40);
  EXPECT_EQ(core::scalar_count(*a.session().net_text), plugins::chat::kMaxShownText);
}

}  // namespace
}  // namespace quarn::game
