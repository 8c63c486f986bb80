/*
 * Builds tables of malformed or excessive server messages and plays them over QUIC to each client
 * that connects. The table functions only prepare data: finished frames, and for sustained rows a
 * function that makes the frames of a given round. HostileServer binds the endpoint and runs an
 * io_context on its own thread, where the accept loop starts one serve coroutine per connection.
 * serve completes the handshake, walks the table in order and then reads until the client goes.
 * The table is const and the counters are atomic, so connections share both without a lock.
 */
#include "hostile_server.hpp"

#include <cmath>
#include <limits>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "quarn/core/serial/codec.hpp"
#include "quarn/protocol/framing.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/protocol/server_msg.hpp"
#include "quarn/server/framing.hpp"

// GCC 12 and coroutines: see the note in src/net/net_thread.cpp (every
// coroutine here takes its parameters by value, of their own types).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// GCC 12 also takes the inactive alternative of a moved SettlementView for
// read (a false positive of its variant move inlining).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace quarn::tools::hostile {

namespace {

using S = protocol::ServerMsg;
using Frame = std::vector<std::uint8_t>;

// A message that cannot be encoded gives an empty frame instead of an error, so the row still
// keeps its place in the table.
Frame framed(const S& msg) {
  auto body = protocol::encode_server_message(msg);
  return body ? protocol::frame(*body) : Frame{};
}

// A length prefix announcing `length` bytes that never follow.
Frame lying_prefix(std::uint32_t length) {
  // Lowest byte first: 24,000,000 is 0x016e3600 and becomes 00 36 6e 01.
  Frame out(4);
  for (int k = 0; k < 4; ++k) out[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(length >> (8 * k));
  return out;
}

// Spreads `i` over the first four bytes, lowest first, so different numbers give different
// players: 300 begins 2c 01 00 00. The fixed last byte keeps even owner(0) from being an id of
// zeros.
protocol::PlayerId owner(std::uint32_t i) {
  protocol::PlayerId id{};
  for (int k = 0; k < 4; ++k) id[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(i >> (8 * k));
  id[31] = 0xee;
  return id;
}

// Texts that would rewrite a terminal line, clear it or ring its bell.
const char* kControls = "\x1b[2J\x1b]0;owned\x07\r\x08\x7f\xc2\x9b" "31m";

// All points are the same, so the route has no length however many it holds, yet it carries a
// speed. With `points` at 0 the route is empty.
S::Units units_with_route(std::size_t points) {
  S::Units u;
  protocol::UnitRecord r;
  r.id = 1;
  r.route.points.assign(points, protocol::Vec3d(0.0, 6371.0, 0.0));
  r.route.speed = 1.0;
  u.records.push_back(std::move(r));
  return u;
}

using Frames = std::vector<Frame>;

// Rounds of `per_round` frames made by `make(first_id)`, ids never repeated.
HostileCase ever_new(std::string name, std::chrono::milliseconds period, std::chrono::seconds seconds,
                     std::function<Frame(std::uint64_t first)> make, std::uint64_t ids_per_round) {
  HostileCase c{std::move(name), {}, {}, 0, period};
  // Whole rounds only: 120 s at 50 ms gives 2,400. serve multiplies rounds by period again to get
  // the row's duration, so a remainder of the division is dropped.
  c.rounds = static_cast<std::uint64_t>(std::chrono::milliseconds(seconds) / period);
  // The first id follows from the round number alone: with 1,500 ids a round, round 0 starts at 1
  // and round 1 at 1,501. As no counter is kept, every connection gets the same sequence from the
  // shared table.
  c.stream = [make = std::move(make), ids_per_round](std::uint64_t round) {
    return Frames{make(1 + round * ids_per_round)};
  };
  return c;
}

}  // namespace

std::vector<std::string> sustained_scenarios() {
  // These names must match the branches of sustained_scenario: the command line accepts what is
  // listed here, and a name without a branch would give an empty table.
  return {"units-ever-new",    "buildings-ever-new", "felled-trees-ever-new", "undecodable-flood",
          "placement-refusals", "console-replies",   "kick-of-a-megabyte"};
}

// Returns a table of one row, or an empty one for an unknown name. Rows that repeat fixed frames
// still go through ever_new, for its rounds and period, and then replace the stream it made.
std::vector<HostileCase> sustained_scenario(std::string_view name, std::chrono::seconds seconds) {
  using std::chrono::milliseconds;
  std::vector<HostileCase> out;
  if (name == "units-ever-new") {
    constexpr std::uint64_t kPer = 1500;  // the server's own batch
    // kPer is both the number of records in a round and the step between rounds, so ids neither
    // overlap nor leave gaps. At 100 ms a round this makes 15,000 new units a second.
    out.push_back(ever_new(std::string(name), milliseconds(100), seconds, [](std::uint64_t first) {
      S::Units u;
      for (std::uint64_t i = 0; i < kPer; ++i) {
        protocol::UnitRecord r;
        r.id = first + i;
        r.owner = owner(7);
        r.route.points.assign(2, protocol::Vec3d(0.0, 6371.0, 0.0));
        // Moves the second point away from the first, so that the route has a length, unlike the
        // routes of units_with_route.
        r.route.points[1].x = 1.0;
        r.route.speed = 1.0;
        u.records.push_back(std::move(r));
      }
      return framed(u);
    }, kPer));
  } else if (name == "buildings-ever-new") {
    constexpr std::uint64_t kPer = 2000;
    // 2,000 records every 50 ms, or 40,000 new buildings a second if the client keeps up.
    out.push_back(ever_new(std::string(name), milliseconds(50), seconds, [](std::uint64_t first) {
      S::Buildings b;
      for (std::uint64_t i = 0; i < kPer; ++i) {
        protocol::BuildingRecord r;
        r.id = first + i;
        r.owner = owner(7);
        r.at = protocol::Vec3d(0.3, 0.8, 0.5);
        b.records.push_back(std::move(r));
      }
      return framed(b);
    }, kPer));
  } else if (name == "felled-trees-ever-new") {
    constexpr std::uint64_t kPer = 4000;
    // 4,000 ids every 25 ms, or 160,000 a second if the client keeps up.
    out.push_back(ever_new(std::string(name), milliseconds(25), seconds, [](std::uint64_t first) {
      S::TreesFelled t;
      for (std::uint64_t i = 0; i < kPer; ++i) t.ids.push_back(first + i);
      return framed(t);
    }, kPer));
  } else if (name == "undecodable-flood") {
    // An unknown variant index, 2,000 times a round, and a pong, so that the
    // client hears a server and stays.
    const Frame unknown = protocol::frame(Frame{0xc8, 0x01, 0x00});
    const Frame pong = framed(S::Pong{1});
    out.push_back(ever_new(std::string(name), milliseconds(20), seconds, [](std::uint64_t) { return Frame{}; }, 0));
    // Replaces the placeholder stream given to ever_new. The frames are captured by value because
    // the function outlives this call, and a round is 2,001 frames with the pong last.
    out.back().stream = [unknown, pong](std::uint64_t) {
      Frames f(2000, unknown);
      f.push_back(pong);
      return f;
    };
  } else if (name == "placement-refusals") {
    S::PlacementRejected r;
    r.text = std::string("troppo vicino") + kControls + std::string(2'000, 'x');
    // Encoded once and copied for each round, so the sending costs little here: 20 refusals every
    // 20 ms are 1,000 a second.
    const Frame f = framed(r);
    out.push_back(ever_new(std::string(name), milliseconds(20), seconds, [](std::uint64_t) { return Frame{}; }, 0));
    out.back().stream = [f](std::uint64_t) { return Frames(20, f); };
  } else if (name == "console-replies") {
    S::CommandReply r;
    // A line is 88 bytes for a one-digit number and 91 for four digits, so the loop stops after
    // about 9,900 lines. With the long line added below, the text is about 1,000,000 bytes, still
    // under a frame's 1 MiB.
    for (int i = 0; r.text.size() < 900'000; ++i) r.text += "riga " + std::to_string(i) + " " + std::string(80, 'r') + "\n";
    r.text += std::string(100'000, 'L');  // and one line of 100 KB
    const Frame f = framed(r);
    out.push_back(ever_new(std::string(name), milliseconds(500), seconds, [](std::uint64_t) { return Frame{}; }, 0));
    out.back().stream = [f](std::uint64_t) { return Frames{f}; };
  } else if (name == "kick-of-a-megabyte") {
    S::Kicked k;
    k.text = std::string("via") + kControls + std::string(1'000'000, 'K');
    // Only name and frames are given, so the row has no stream and no rounds, and `seconds` has no
    // effect on it.
    out.push_back({std::string(name), {framed(k)}});
  }
  return out;
}

std::vector<HostileCase> hostile_cases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<HostileCase> cases;

  // NaN and infinity try different checks: a range test written as `x < lo || x > hi` stops
  // infinity but lets NaN through, since every ordered comparison with NaN is false.
  cases.push_back({"clock-not-finite", {framed(S::Clock{nan, inf}), framed(S::GameStarted{-inf})}});
  {
    S::Territories t;
    t.views.push_back({owner(1), protocol::Vec3d(nan, 0, 0), inf, 3});
    S::CameraTo cam;
    cam.at = protocol::Vec3d(inf, nan, 0);
    cam.name = "nowhere";
    cases.push_back({"positions-not-finite", {framed(t), framed(cam)}});
  }
  {
    // Ever-new owners: about 150,000 territories in 10 frames.
    HostileCase c{"territories-from-new-owners", {}};
    // Counts on across the frames, so the owners run from 100 to 150,099 without a repeat, clear
    // of the owners 1 and 7 used in other rows.
    std::uint32_t next = 100;
    for (int f = 0; f < 10; ++f) {
      S::Territories t;
      for (int i = 0; i < 15000; ++i) t.views.push_back({owner(next++), protocol::Vec3d(0, 6371, 0), 300, 1});
      c.frames.push_back(framed(t));
    }
    cases.push_back(std::move(c));
  }
  {
    HostileCase c{"settlements-flood", {}};
    std::uint64_t id = 1;
    for (int f = 0; f < 7; ++f) {  // about 84,000 settlements; a frame holds 1 MiB
      S::Settlements s;
      // 12,000 records leave about 87 bytes for each within 1 MiB. The id is not reset between
      // frames, so all 84,000 settlements are distinct.
      for (int i = 0; i < 12000; ++i) {
        s.views.push_back(protocol::SettlementView::Foreign{id++, owner(7), protocol::Vec3d(0, 6371, 0), 40, 140});
      }
      c.frames.push_back(framed(s));
    }
    cases.push_back(std::move(c));
  }
  // Both ends of the range: a unit with nowhere to go, and one with 40,000 points, which at 24
  // bytes a point is 960,000 bytes and so close to a full frame.
  cases.push_back({"routes-of-no-point-and-of-many", {framed(units_with_route(0)), framed(units_with_route(40000))}});
  {
    S::Notice huge;
    huge.text.assign(900'000, 'A');
    S::Notice controls;
    controls.text = std::string("notice ") + kControls;
    S::ChatMessage chat;
    chat.line.from_name = std::string("eve") + kControls;
    chat.line.text = std::string("hello") + kControls;
    cases.push_back({"huge-and-control-texts", {framed(huge), framed(controls), framed(chat)}});
  }
  {
    // A list that claims 2^62 entries in a frame of a few bytes; a variant
    // index no client knows; an empty body.
    Frame huge_count{static_cast<std::uint8_t>(1)};  // PlayerList
    // Read as a variable-length integer of 7 bits a byte, eight bytes of 0xff and a final 0x3f
    // give 56 + 6 = 62 set bits, a count of 2^62 - 1.
    for (int k = 0; k < 8; ++k) huge_count.push_back(0xff);
    huge_count.push_back(0x3f);
    Frame unknown{0xc8, 0x01, 0x00};
    cases.push_back({"huge-counts-and-unknown-variants",
                     {protocol::frame(huge_count), protocol::frame(unknown), protocol::frame(Frame{})}});
  }
  {
    // More small messages than a frame applies: the event queue's bound.
    HostileCase c{"message-flood", {}};
    const Frame pong = framed(S::Pong{1});
    c.frames.assign(120000, pong);
    cases.push_back(std::move(c));
  }
  // Last, since the client ends the session on it: a million points do not
  // fit a frame; the prefix says so, and the body never comes.
  cases.push_back({"route-of-a-million-points-prefix", {lying_prefix(24'000'000)}});
  return cases;
}

namespace {

// Owns its bytes, since the coroutine may be suspended while they are being written. False means
// that the write failed, and serve then stops sending.
asio::awaitable<bool> write(quic::ConnectionPtr c, Frame bytes) {
  co_return static_cast<bool>(co_await c->write(quic::Bytes(bytes.begin(), bytes.end())));
}

// Plays the server's side of one connection. Each handshake step that fails ends the coroutine
// quietly, after the connection has been counted but before any row is sent.
asio::awaitable<void> serve(quic::ConnectionPtr c, std::shared_ptr<const std::vector<HostileCase>> cases,
                            std::shared_ptr<HostileReport> report) {
  ++report->connections;
  // The server opens the stream and speaks first: challenge, then the client's hello, then the
  // reply.
  if (!co_await c->handshake() || !c->open_stream()) co_return;
  const protocol::Nonce nonce = protocol::fresh_nonce();
  auto challenge = core::serial::encode(protocol::Challenge{protocol::PROTOCOL_VERSION, nonce});
  if (!challenge || !co_await write(c, protocol::frame(*challenge))) co_return;
  auto body = co_await server::read_frame(*c);
  if (!body) co_return;
  auto hello = core::serial::decode<protocol::Hello>(*body);
  if (!hello) co_return;
  if (hello->token) ++report->hellos_with_token; else ++report->hellos_without_token;
  protocol::Welcome w;
  // The client's own public key becomes its player id. Any hello that decodes is welcomed, with or
  // without a token.
  w.player = hello->public_key;
  w.world_seed = 517194;
  w.time_scale = 60.0;
  w.max_players = 8;
  w.min_players = 1;
  auto reply = core::serial::encode(protocol::HandshakeReply{w});
  if (!reply || !co_await write(c, protocol::frame(*reply))) co_return;
  // Carries a failed write out of the nested loops, as each break leaves just one of them.
  bool written = true;
  for (const HostileCase& row : *cases) {
    for (const Frame& f : row.frames) {
      if (!co_await write(c, f)) {
        written = false;
        break;
      }
    }
    // Rounds until their time is up, whether or not the client kept pace.
    asio::steady_timer timer(c->executor());
    // Rows without a stream have 0 rounds of 0 ms. `row.stream` is tested as well, because calling
    // an empty std::function throws.
    const auto until = std::chrono::steady_clock::now() + row.period * row.rounds;
    for (std::uint64_t round = 0; written && row.stream && std::chrono::steady_clock::now() < until; ++round) {
      // Set before the writes, so the period runs from the start of the round: if writing takes 30
      // of 50 ms, the wait is 20 ms, and if it takes longer the next round follows at once.
      timer.expires_after(row.period);
      for (const Frame& f : row.stream(round)) {
        if (!co_await write(c, f)) {
          written = false;
          break;
        }
      }
      if (written) co_await timer.async_wait(asio::use_awaitable);
    }
    if (!written) break;  // the client left (ending the session is a fair answer)
    ++report->cases_sent;
  }
  // Reached on a failed write too, so this counts finished attempts, while cases_sent counts the
  // rows written in full.
  ++report->tables_done;
  if (!written) co_return;
  // Stays until the client goes.
  std::vector<std::uint8_t> sink(4096);
  // What the client sends is thrown away. Reading keeps the coroutine, and with it its hold on the
  // connection, until the read fails or ends.
  while (co_await c->read_some(std::span<std::uint8_t>(sink))) {
  }
}

// Each connection gets its own coroutine on its own executor, so a slow client does not delay the
// accepting of others. The loop ends when accept fails, as it does once the endpoint is closed.
asio::awaitable<void> accept_loop(std::shared_ptr<quic::Endpoint> endpoint,
                                  std::shared_ptr<const std::vector<HostileCase>> cases,
                                  std::shared_ptr<HostileReport> report) {
  for (;;) {
    auto conn = co_await endpoint->accept();
    if (!conn) co_return;
    asio::co_spawn(conn->executor(), serve(conn, cases, report), asio::detached);
  }
}

}  // namespace

// Returns null if the certificate, the credentials or the bind fails. The thread is started last,
// so on those paths the destructor finds none to join.
std::unique_ptr<HostileServer> HostileServer::start(std::uint16_t port, std::vector<HostileCase> cases) {
  std::unique_ptr<HostileServer> s(new HostileServer());
  auto cert = quic::generate_certificate({"localhost"});
  if (!cert) return nullptr;
  quic::ServerOptions opts;
  auto creds = quic::make_server_credentials(*cert);
  if (!creds) return nullptr;
  opts.credentials = *creds;
  auto endpoint = quic::Endpoint::bind(s->io_.get_executor(), {asio::ip::make_address("127.0.0.1"), port}, std::move(opts));
  if (!endpoint) return nullptr;
  s->endpoint_ = *endpoint;
  s->cases_ = std::make_shared<const std::vector<HostileCase>>(std::move(cases));
  // Keeps run() from returning whenever no work is pending, and must exist before the thread
  // starts.
  s->work_.emplace(s->io_.get_executor());
  asio::co_spawn(s->endpoint_->executor(), accept_loop(s->endpoint_, s->cases_, s->report_), asio::detached);
  // The thread uses io_ through a plain pointer. The object lives on the heap and cannot be
  // copied, so the address holds until the destructor has joined the thread.
  s->thread_ = std::thread([io = &s->io_] { io->run(); });
  return s;
}

// stop() makes run() return even with clients still connected. The join has to come before the
// members are destroyed, since the thread is using io_.
HostileServer::~HostileServer() {
  if (endpoint_) endpoint_->close();
  work_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

// Gives the port really bound, which matters when 0 was asked for. endpoint_ is set in every
// object that start returns.
std::uint16_t HostileServer::port() const { return endpoint_->local_endpoint().port(); }

}  // namespace quarn::tools::hostile
