#include "quarn/protocol/handshake.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "quarn/core/blake3.hpp"
#include "quarn/protocol/framing.hpp"

namespace quarn::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One direction of an in-memory stream; closing it ends the reader's wait.
class Pipe {
 public:
  void write(std::span<const std::uint8_t> b) {
    std::lock_guard lock(m_);
    q_.insert(q_.end(), b.begin(), b.end());
    cv_.notify_all();
  }
  void close() {
    std::lock_guard lock(m_);
    closed_ = true;
    cv_.notify_all();
  }
  ReadExact reader() {
    return [this](std::span<std::uint8_t> out) -> core::Status {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return q_.size() >= out.size() || closed_; });
      if (q_.size() < out.size()) return core::Error("stream chiuso");
      std::copy_n(q_.begin(), out.size(), out.begin());
      q_.erase(q_.begin(), q_.begin() + static_cast<std::ptrdiff_t>(out.size()));
      return {};
    };
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::uint8_t> q_;
  bool closed_ = false;
};

struct ClientSide {
  Identity identity = Identity::from_seed({7});
  std::string name = "alice";
  std::optional<std::string> password;
  bool spectator = false;
  std::optional<std::string> token;
  std::uint32_t version = PROTOCOL_VERSION;
  bool sign_whole_challenge = false;
};

Welcome world_values() {
  Welcome w;
  w.world_seed = 517194;
  w.max_players = 8;
  w.min_players = 1;
  w.setting_a = 15;
  w.setting_b = 7;
  w.time_scale = 60.0;
  return w;
}

// Runs both ends over in-memory streams; returns the reply the client read.
HandshakeReply run_handshake(const ClientSide& client, AdmissionContext ctx) {
  Pipe to_client, to_server;
  std::thread server([&] {
    Challenge ch{PROTOCOL_VERSION, fresh_nonce()};
    to_client.write(encode_framed(ch).value());
    auto body = read_frame(to_server.reader());
    auto hello = body ? core::serial::decode<Hello>(*body) : core::Result<Hello>(body.error());
    if (!hello) {
      to_client.close();
      return;
    }
    ctx.nonce = ch.nonce;
    const auto decision = decide_hello(*hello, ctx);
    HandshakeReply reply;
    if (const auto* a = std::get_if<Admission>(&decision)) {
      Welcome w = world_values();
      w.player = a->player;
      w.role = a->role;
      reply = w;
    } else {
      reply = std::get<RejectReason>(decision);
    }
    to_client.write(encode_handshake_reply(reply));
    to_client.close();
  });
  auto challenge_body = read_frame(to_client.reader()).value();
  EXPECT_EQ(challenge_body.size(), 33u);
  const auto challenge = core::serial::decode<Challenge>(challenge_body).value();
  Hello hello = make_hello(client.identity, challenge, client.name, client.password, client.spectator, client.token);
  hello.protocol_version = client.version;
  if (client.sign_whole_challenge) hello.signature = client.identity.sign(challenge_body);
  to_server.write(encode_framed(hello).value());
  auto reply = core::serial::decode<HandshakeReply>(read_frame(to_client.reader()).value()).value();
  server.join();
  return reply;
}

AdmissionContext open_server() {
  AdmissionContext ctx;
  ctx.max_players = 8;
  return ctx;
}

TEST(Handshake, ChallengeIs37BytesOnTheWire) {
  Challenge ch{PROTOCOL_VERSION, {}};
  for (std::size_t i = 0; i < 32; ++i) ch.nonce[i] = static_cast<std::uint8_t>(i);
  const auto framed = encode_framed(ch).value();
  ASSERT_EQ(framed.size(), 37u);
  EXPECT_EQ((Bytes(framed.begin(), framed.begin() + 5)), (Bytes{0x21, 0, 0, 0, 0x0A}));
  EXPECT_EQ(framed.back(), 31);
}

TEST(Handshake, FirstPlayerIsWelcomedAsSuperadminWithItsKeyAsId) {
  ClientSide c;
  auto reply = run_handshake(c, open_server());
  const auto* w = std::get_if<Welcome>(&reply.value);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->player, c.identity.public_key());
  EXPECT_EQ(w->role, Role::Superadmin);
  EXPECT_EQ(w->world_seed, 517194u);

  auto ctx = open_server();
  ctx.owner = PlayerId{1};
  reply = run_handshake(c, ctx);
  EXPECT_EQ(std::get<Welcome>(reply.value).role, Role::User);
}

TEST(Handshake, EachRejection) {
  using R = RejectReason;
  struct Case {
    const char* what;
    ClientSide client;
    AdmissionContext ctx;
    RejectReason expected;
  };
  auto with = [](auto f) {
    auto ctx = open_server();
    f(ctx);
    return ctx;
  };
  ClientSide old_client;
  old_client.version = 9;
  ClientSide whole_signer;
  whole_signer.sign_whole_challenge = true;
  ClientSide with_token;
  with_token.token = "tok";
  const auto registry = [](AccountVerdict v) {
    return [v](AdmissionContext& c) {
      c.account_registry = true;
      c.account = v;
    };
  };
  const Case cases[] = {
      {"version", old_client, open_server(), R::VersionMismatch{10}},
      {"signature", whole_signer, open_server(), R::BadSignature{}},
      {"password", ClientSide{}, with([](auto& c) { c.password = "pw"; }), R::WrongPassword{}},
      {"full", ClientSide{}, with([](auto& c) { c.connected_players = 8; }), R::ServerFull{}},
      {"started", ClientSide{}, with([](auto& c) { c.game_started = true; }), R::GameAlreadyStarted{}},
      {"sign in", ClientSide{}, with([](auto& c) { c.account_registry = true; }), R::SignInRequired{}},
      {"expired", with_token, with(registry({AccountVerdict::Refused{}})), R::SessionExpired{}},
      {"unavailable", with_token, with(registry({AccountVerdict::Unavailable{}})), R::VerifyUnavailable{}},
      {"suspended", with_token, with(registry({AccountVerdict::Suspended{"spam", 1620000000}})),
       R::Suspended{"spam", 1620000000}},
      {"maintenance", ClientSide{}, with([](auto& c) {
         c.maintenance = true;
         c.owner = PlayerId{1};
       }),
       R::Maintenance{}},
  };
  for (const auto& c : cases) {
    auto reply = run_handshake(c.client, c.ctx);
    const auto* r = std::get_if<RejectReason>(&reply.value);
    ASSERT_NE(r, nullptr) << c.what;
    EXPECT_EQ(*r, c.expected) << c.what;
  }
}

TEST(Handshake, SpectatorsAndKnownPlayersPassAFullStartedServer) {
  auto ctx = open_server();
  ctx.connected_players = 8;
  ctx.game_started = true;
  ClientSide spectator;
  spectator.spectator = true;
  EXPECT_TRUE(std::holds_alternative<Welcome>(run_handshake(spectator, ctx).value));
  ClientSide known;
  ctx.known_player = [&](const PlayerId& id) { return id == known.identity.public_key(); };
  EXPECT_TRUE(std::holds_alternative<Welcome>(run_handshake(known, ctx).value));
  // A server without password takes a Hello that carries one.
  ClientSide with_password;
  with_password.password = "x";
  EXPECT_TRUE(std::holds_alternative<Welcome>(run_handshake(with_password, open_server()).value));
}

TEST(Handshake, AccountPlayersGetTheDerivedIdAndTheServiceRole) {
  ClientSide c;
  c.token = "tok";
  c.sign_whole_challenge = true;  // not checked with an account
  auto ctx = open_server();
  ctx.account_registry = true;
  ctx.account = AccountVerdict{AccountVerdict::Accepted{"user-42", "Alice", " Admin "}};
  auto reply = run_handshake(c, ctx);
  const auto& w = std::get<Welcome>(reply.value);
  EXPECT_EQ(core::to_hex(w.player), "4491a82cc7ae3e068bb1d1e9343d914fa5408a4c59c66399346c691abc106c6a");
  EXPECT_EQ(w.role, Role::Admin);
  EXPECT_EQ(kPlayerIdContext.size(), 35u);
}

TEST(Handshake, TextsForPlayersAndLogs) {
  using R = RejectReason;
  EXPECT_EQ(reject_reason_text(R::VersionMismatch{10}), "versione protocollo incompatibile (server: 10)");
  EXPECT_EQ(reject_reason_text(R::Suspended{"spam", 1620000000}), "account sospeso (fino a 2021-05-03 00:00 UTC): spam");
  EXPECT_EQ(reject_reason_text(R::Suspended{"", std::nullopt}), "account sospeso (definitivamente)");
  EXPECT_EQ(reject_reason_text(R::Maintenance{}), "server in manutenzione, riprova più tardi");
  EXPECT_EQ(format_unix_time(0), "1970-01-01 00:00 UTC");
  EXPECT_EQ(format_unix_time(951782400), "2000-02-29 00:00 UTC");
  EXPECT_EQ(format_unix_time(951782400 + 3600 * 13 + 60 * 7 + 59), "2000-02-29 13:07 UTC");
  PlayerId id{0x0A, 0xFF, 0x00, 0x7B};
  EXPECT_EQ(short_identity_hex(id), "0aff007b");
  EXPECT_EQ(role_name(Role::Superadmin), "superadmin");
}

TEST(Handshake, AnOversizedSuspensionReasonIsLeftOut) {
  const HandshakeReply reply = RejectReason(RejectReason::Suspended{std::string(2'000'000, 'x'), 5});
  const auto framed = encode_handshake_reply(reply);
  EXPECT_EQ(core::serial::decode<HandshakeReply>(std::span(framed).subspan(4)).value(),
            HandshakeReply(RejectReason(RejectReason::Suspended{std::nullopt, 5})));
}

TEST(Handshake, ClientRefusesUnknownReplyIndices) {
  EXPECT_FALSE(core::serial::decode<HandshakeReply>(Bytes{0x02}));
  EXPECT_FALSE(core::serial::decode<HandshakeReply>(Bytes{0x01, 0x0A}));
  EXPECT_EQ(core::serial::decode<HandshakeReply>(Bytes{0x01, 0x08, 0x00, 0x00}).value(),
            HandshakeReply(RejectReason(RejectReason::Suspended{})));
}

}  // namespace
}  // namespace quarn::protocol
