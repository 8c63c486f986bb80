/*
 * Tests the admission of a client from the Challenge to the reply, without a network. exchange()
 * plays both ends over two in-memory pipes and returns the Hello the server read with the nonce it
 * sent. That Hello goes either to precheck_hello, which needs only the nonce and whether accounts
 * are in use, or to decide_hello, which weighs it against an AdmissionContext describing the
 * world. The remaining tests fix the wire bytes, the derived player id and the texts shown to
 * players.
 */
#include "quarn/protocol/handshake.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <deque>
#include <mutex>

#include "quarn/core/blake3.hpp"
#include "quarn/protocol/framing.hpp"

namespace quarn::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One direction of an in-memory stream; closing it ends the reader's wait.
class Pipe {
 public:
  // Appends under the lock and wakes waiting readers, which check for themselves whether enough
  // bytes have arrived.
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
  // The returned function keeps a pointer to this pipe, so the pipe must outlive it. It takes
  // either the full span or nothing: it waits for enough bytes, and after a close it still serves
  // a read that the queue can fill and fails only a longer one.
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

// What one test client sends; a test changes just the fields it is about. The seed is fixed, so
// all default clients share one identity and therefore one public key.
struct ClientSide {
  Identity identity = Identity::from_seed({7});
  std::string name = "alice";
  std::optional<std::string> password;
  bool spectator = false;
  std::optional<std::string> token;
  std::uint32_t version = PROTOCOL_VERSION;
  // Signs the entire 33-byte Challenge body, version byte included, which the server must not
  // accept as a signature.
  bool sign_whole_challenge = false;
};

// The client's side of the exchange over in-memory streams: reads the
// Challenge, answers it; returns the Hello the server read and the nonce it sent.
std::pair<Hello, Nonce> exchange(const ClientSide& client) {
  // Everything runs on one thread, so each frame is written in full before it is read; otherwise
  // the reader would wait forever.
  Pipe to_client, to_server;
  const Challenge ch{PROTOCOL_VERSION, fresh_nonce()};
  to_client.write(encode_framed(ch).value());
  auto challenge_body = read_frame(to_client.reader()).value();
  EXPECT_EQ(challenge_body.size(), 33u);
  const auto challenge = core::serial::decode<Challenge>(challenge_body).value();
  Hello hello = make_hello(client.identity, challenge, client.name, client.password, client.spectator, client.token);
  // The version and the signature are replaced after make_hello has built a valid Hello, so each
  // bad case differs from a good one in just that field.
  hello.protocol_version = client.version;
  if (client.sign_whole_challenge) hello.signature = client.identity.sign(challenge_body);
  to_server.write(encode_framed(hello).value());
  auto read = core::serial::decode<Hello>(read_frame(to_server.reader()).value()).value();
  EXPECT_EQ(read, hello);
  return {read, ch.nonce};
}

// A world that admits anyone: eight places, no owner, and the other rules at their defaults. Tests
// switch on one restriction at a time from here.
AdmissionContext open_server() {
  AdmissionContext ctx;
  ctx.max_players = 8;
  return ctx;
}

TEST(Handshake, ChallengeIs37BytesOnTheWire) {
  // Four bytes of little-endian length (0x21 = 33), one version byte and the 32 nonce bytes make
  // 37. The nonce counts from 0 to 31, so the last byte shows that it is sent whole and in order.
  Challenge ch{PROTOCOL_VERSION, {}};
  for (std::size_t i = 0; i < 32; ++i) ch.nonce[i] = static_cast<std::uint8_t>(i);
  const auto framed = encode_framed(ch).value();
  ASSERT_EQ(framed.size(), 37u);
  // Version 10 is what every peer speaks: a change here is a break of the wire.
  EXPECT_EQ((Bytes(framed.begin(), framed.begin() + 5)), (Bytes{0x21, 0, 0, 0, 0x0A}));
  EXPECT_EQ(framed.back(), 31);
}

TEST(Admission, CheapChecksComeFirstAndNeedOnlyTheHello) {
  using R = RejectReason;
  struct Case {
    const char* what;
    ClientSide client;
    bool registry;
    std::optional<RejectReason> expected;
  };
  ClientSide old_client;
  old_client.version = 9;
  ClientSide old_and_forged = old_client;
  old_and_forged.sign_whole_challenge = true;
  ClientSide whole_signer;
  whole_signer.sign_whole_challenge = true;
  ClientSide with_token;
  with_token.token = "tok";
  ClientSide old_with_token = with_token;
  // Newer than the server's 10: the version must be equal, so a later client is refused just like
  // an older one.
  old_with_token.version = 12;
  ClientSide empty_token;
  empty_token.token = "";
  ClientSide old_without_token;
  old_without_token.version = 9;
  ClientSide forged_with_token = with_token;
  forged_with_token.sign_whole_challenge = true;
  // Without a registry the version is checked before the signature. With one, a token must be
  // present and not empty, then the version must match, and the signature is not looked at because
  // the account service vouches for the player. Clients that break two rules show which check
  // comes first.
  const Case cases[] = {
      {"version", old_client, false, R::VersionMismatch{10}},
      {"version before signature", old_and_forged, false, R::VersionMismatch{PROTOCOL_VERSION}},
      {"signature over the whole challenge", whole_signer, false, R::BadSignature{}},
      {"good signature", ClientSide{}, false, std::nullopt},
      {"registry without token", ClientSide{}, true, R::SignInRequired{}},
      {"registry with an empty token", empty_token, true, R::SignInRequired{}},
      {"registry: token before version", old_without_token, true, R::SignInRequired{}},
      {"registry: version", old_with_token, true, R::VersionMismatch{PROTOCOL_VERSION}},
      {"registry: any signature", forged_with_token, true, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto [hello, nonce] = exchange(c.client);
    EXPECT_EQ(precheck_hello(hello, nonce, c.registry), c.expected) << c.what;
  }
  // A signature made for another connection's nonce.
  const auto [hello, nonce] = exchange(ClientSide{});
  // The signature is valid for the nonce of its own exchange only, so a Hello cannot be replayed
  // on another connection.
  EXPECT_EQ(precheck_hello(hello, fresh_nonce(), false), RejectReason(R::BadSignature{}));
}

TEST(Admission, EachWorldRuleRefusesWithItsReason) {
  using R = RejectReason;
  struct Case {
    const char* what;
    std::function<void(AdmissionContext&)> prepare;
    RejectReason expected;
  };
  // The verdict is captured by value because the inner function runs later, from the table.
  const auto registry = [](AccountVerdict v) {
    return [v](AdmissionContext& c) {
      c.account_registry = true;
      c.account = v;
    };
  };
  // Each row changes an open server just enough to be refused; the second breaks two rules to show
  // that the password is checked before the account. A limit of 0 players counts as full, and a
  // registry whose verdict was never filled in refuses as unavailable rather than admitting the
  // player.
  const Case cases[] = {
      {"password", [](auto& c) { c.password_required = true; }, R::WrongPassword{}},
      {"password before the account", [](auto& c) {
         c.password_required = true;
         c.account_registry = true;
       }, R::WrongPassword{}},
      {"full", [](auto& c) { c.connected_players = 8; }, R::ServerFull{}},
      {"no room at all", [](auto& c) { c.max_players = 0; }, R::ServerFull{}},
      {"started", [](auto& c) { c.game_started = true; }, R::GameAlreadyStarted{}},
      {"service not asked", [](auto& c) { c.account_registry = true; }, R::VerifyUnavailable{}},
      {"expired", registry({AccountVerdict::Refused{}}), R::SessionExpired{}},
      {"unavailable", registry({AccountVerdict::Unavailable{}}), R::VerifyUnavailable{}},
      {"suspended", registry({AccountVerdict::Suspended{"spam", 1620000000}}), R::Suspended{"spam", 1620000000}},
      {"maintenance", [](auto& c) {
         c.maintenance = true;
         // The owner is someone else, so the client meets maintenance as an ordinary player.
         c.owner = PlayerId{1};
       }, R::Maintenance{}},
  };
  // One Hello without a token serves all rows: decide_hello relies on precheck_hello for the token
  // and reads only the verdict in the context.
  const auto [hello, nonce] = exchange(ClientSide{});
  for (const auto& c : cases) {
    auto ctx = open_server();
    c.prepare(ctx);
    const auto decision = decide_hello(hello, ctx);
    const auto* r = std::get_if<RejectReason>(&decision);
    ASSERT_NE(r, nullptr) << c.what;
    EXPECT_EQ(*r, c.expected) << c.what;
  }
}

TEST(Admission, OwnershipSpectatorsAndKnownPlayers) {
  ClientSide player;
  const auto [hello, nonce] = exchange(player);
  // In a world without an owner the first player takes ownership and becomes Superadmin.
  auto first = std::get<Admission>(decide_hello(hello, open_server()));
  EXPECT_EQ(first.player, player.identity.public_key());
  EXPECT_EQ(first.role, Role::Superadmin);
  EXPECT_TRUE(first.becomes_owner);
  EXPECT_EQ(first.name, "alice");

  auto ctx = open_server();
  ctx.owner = PlayerId{1};
  auto second = std::get<Admission>(decide_hello(hello, ctx));
  EXPECT_EQ(second.role, Role::User);
  EXPECT_FALSE(second.becomes_owner);
  ctx.owner = player.identity.public_key();
  EXPECT_EQ(std::get<Admission>(decide_hello(hello, ctx)).role, Role::Superadmin) << "the owner coming back";

  ClientSide watcher;
  watcher.spectator = true;
  const auto [spectator, n2] = exchange(watcher);
  // Full and already started: both rules stop a new player, but neither stops a spectator.
  auto full = open_server();
  full.connected_players = 8;
  full.game_started = true;
  auto seen = std::get<Admission>(decide_hello(spectator, full));
  EXPECT_EQ(seen.role, Role::User) << "a spectator never takes an ownerless world";
  EXPECT_FALSE(seen.becomes_owner);
  // Set only after the spectator was admitted, so that admission did not depend on being known;
  // both clients have the same key.
  full.known_player = [&](const PlayerId& id) { return id == player.identity.public_key(); };
  EXPECT_TRUE(std::holds_alternative<Admission>(decide_hello(hello, full))) << "a known player passes a full server";
  ClientSide with_password;
  with_password.password = "x";
  EXPECT_TRUE(std::holds_alternative<Admission>(decide_hello(exchange(with_password).first, open_server())))
      << "a server without password takes a Hello that carries one";
}

TEST(Admission, AccountPlayersGetTheDerivedIdAndTheServiceRole) {
  ClientSide c;
  c.token = "tok";
  auto ctx = open_server();
  ctx.account_registry = true;
  // The context has no owner, which would make a key-based player the owner. Here the name and the
  // role come from the service, not from the Hello or from ownership.
  ctx.account = AccountVerdict{AccountVerdict::Accepted{"user-42", "Alice", Role::Admin}};
  const auto a = std::get<Admission>(decide_hello(exchange(c).first, ctx));
  // The id is derived from the account id, not from the client's key. Changing the derivation or
  // its context string would give the same account a different PlayerId.
  EXPECT_EQ(core::to_hex(a.player), "4491a82cc7ae3e068bb1d1e9343d914fa5408a4c59c66399346c691abc106c6a");
  EXPECT_EQ(a.role, Role::Admin);
  EXPECT_EQ(a.name, "Alice");
  EXPECT_FALSE(a.becomes_owner) << "accounts never own a world";
  EXPECT_EQ(kPlayerIdContext.size(), 35u);
}

TEST(Handshake, TextsForPlayersAndLogs) {
  using R = RejectReason;
  EXPECT_EQ(reject_reason_text(R::VersionMismatch{10}), "versione protocollo incompatibile (server: 10)");
  EXPECT_EQ(reject_reason_text(R::Suspended{"spam", 1620000000}), "account sospeso (fino a 2021-05-03 00:00 UTC): spam");
  EXPECT_EQ(reject_reason_text(R::Suspended{"", std::nullopt}), "account sospeso (definitivamente)");
  EXPECT_EQ(reject_reason_text(R::Maintenance{}), "server in manutenzione, riprova più tardi");
  EXPECT_EQ(format_unix_time(0), "1970-01-01 00:00 UTC");
  // 29 February 2000 exists because a century year divisible by 400 is a leap year. The next case
  // adds 13 h, 7 min and 59 s; the seconds are dropped, not rounded.
  EXPECT_EQ(format_unix_time(951782400), "2000-02-29 00:00 UTC");
  EXPECT_EQ(format_unix_time(951782400 + 3600 * 13 + 60 * 7 + 59), "2000-02-29 13:07 UTC");
  PlayerId id{0x0A, 0xFF, 0x00, 0x7B};
  EXPECT_EQ(short_identity_hex(id), "0aff007b");
  EXPECT_EQ(role_name(Role::Superadmin), "superadmin");
}

TEST(Handshake, AnOversizedSuspensionReasonIsLeftOut) {
  // Two million characters do not fit in a frame, so the reason is dropped but the end time 5 is
  // kept, and the client still learns of the suspension.
  const HandshakeReply reply = RejectReason(RejectReason::Suspended{std::string(2'000'000, 'x'), 5});
  const auto framed = encode_handshake_reply(reply);
  // Skips the four length bytes, since decode expects only the body.
  EXPECT_EQ(core::serial::decode<HandshakeReply>(std::span(framed).subspan(4)).value(),
            HandshakeReply(RejectReason(RejectReason::Suspended{std::nullopt, 5})));
}

TEST(Handshake, ClientRefusesUnknownReplyIndices) {
  // A reply has alternatives 0 and 1, and 1 is followed by the index of a reject reason. 0x0A is
  // past the last reason, while 0x08 is Suspended, here with both optional fields absent.
  EXPECT_FALSE(core::serial::decode<HandshakeReply>(Bytes{0x02}));
  EXPECT_FALSE(core::serial::decode<HandshakeReply>(Bytes{0x01, 0x0A}));
  EXPECT_EQ(core::serial::decode<HandshakeReply>(Bytes{0x01, 0x08, 0x00, 0x00}).value(),
            HandshakeReply(RejectReason(RejectReason::Suspended{})));
}

}  // namespace
}  // namespace quarn::protocol
