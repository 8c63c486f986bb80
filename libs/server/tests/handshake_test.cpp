/*
 * Starts servers on loopback ports and connects test clients to check who gets into a world, with
 * what role, and how others are turned away. A connection moves from open to the server's
 * challenge, then the client's hello, then a Welcome or a RejectReason. hello() runs that exchange
 * up to the reply, while open(), read_body() and write_raw() let a test stop part way. The join
 * reaches the world only after the Welcome is sent, so a test that depends on it must wait first.
 * Many refusals are compared by their index in the RejectReason variant, which ties those numbers
 * to the order of its alternatives. Some later tests skip the network and call check_hello on a
 * bare SharedWorld.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "fake_account_service.hpp"
#include "log_capture.hpp"
#include "../../core/tests/wait_until.hpp"
#include "quarn/server/close_codes.hpp"
#include "loopback_client.hpp"
#include "quarn/server/dispatch.hpp"
#include "quarn/server/handshake.hpp"

namespace quarn::server {
namespace {

using namespace std::chrono_literals;
using testing::ClientRuntime;
using testing::HelloOptions;
using testing::LoopbackClient;
using testing::start_loopback_server;
using testing::loopback0;

// The nested scopes fix the stop order: b ends first while a still runs, then a ends. The balance
// flag therefore has to follow the number of live servers; a plain on/off flag cleared by b would
// fail the first check after the inner scope.
TEST(ServerStart, BindsAFreeLoopbackPortAndPresentsAFreshCertificate) {
  // Held by reference, so the reads after each scope see the state at that moment.
  const auto& balance = protocol::balance::process_balance();
  {
    auto a = start_loopback_server();
    {
      auto b = start_loopback_server();
      EXPECT_NE(a.local_addr().port(), 0);
      EXPECT_TRUE(a.local_addr().address().is_loopback());
      EXPECT_NE(a.certificate_der(), b.certificate_der());
    }
    EXPECT_TRUE(balance.server_in_process()) << "one server stopped, the other still owns the balance";
  }
  EXPECT_FALSE(balance.server_in_process()) << "balances from a remote server apply again";
}

// On a world without an owner the first player to join takes the owner's role, and the next one is
// an ordinary User. The second hello comes before the wait for the first join, so the role must
// not depend on that join having been recorded.
TEST(Handshake, FirstPlayerIsWelcomedAsOwnerAndSuperadmin) {
  ServerConfig cfg;
  cfg.max_players = 5;
  cfg.world_seed = 99;
  auto server = start_loopback_server(cfg);
  ClientRuntime rt;
  LoopbackClient first(rt, server);
  // The name carries outer spaces and U+202E, a character that reverses text direction. The world
  // must store plain "Anna", so both are removed, including the spaces that stood before and after
  // the removed character.
  auto reply = first.hello({.name = "  Anna\u202e  "});
  ASSERT_TRUE(reply.ok()) << reply.error().what();
  auto* welcome = std::get_if<protocol::Welcome>(&reply->value);
  ASSERT_NE(welcome, nullptr);
  EXPECT_EQ(welcome->player, first.keys.public_key());
  EXPECT_EQ(welcome->world_seed, 99u);
  EXPECT_EQ(welcome->max_players, 5u);
  EXPECT_EQ(welcome->role, protocol::Role::Superadmin);
  EXPECT_FALSE(welcome->has_password);

  LoopbackClient second(rt, server);
  auto reply2 = second.hello({.name = "Bea"});
  ASSERT_TRUE(reply2.ok());
  EXPECT_EQ(std::get<protocol::Welcome>(reply2->value).role, protocol::Role::User);

  // The join is recorded just after the Welcome goes out.
  ASSERT_TRUE(quarn::testing::wait_until(
      [&] { return WorldGuard(*server.world())->clients.contains(first.keys.public_key()); }))
      << "hung: the first player's join was never recorded";
  // Taken only after the wait has ended. The predicate above makes its own temporary guard for
  // each poll and drops it at once, which leaves the server free to record the join in between.
  WorldGuard w(*server.world());
  EXPECT_EQ(w->owner, first.keys.public_key());
  EXPECT_EQ(w->player_names[first.keys.public_key()], "Anna");
}

// One refusal to provoke: a change to the world, the hello to send, and the reason expected back.
struct RejectCase {
  const char* label;
  // May be null when the hello alone causes the refusal; the loop tests it before calling.
  std::function<void(WorldState&)> prepare;
  HelloOptions hello;
  // Position of the expected alternative in RejectReason's variant, for example 0 for
  // VersionMismatch. Inserting or reordering alternatives shifts these numbers.
  std::size_t expected_index;
};

// Each case gets its own server, so a flag set by one cannot reach the next. The second case also
// fixes the order of the rules: the hello has both a wrong version and a bad signature, and index
// 0 rather than 1 shows that the version is judged first.
TEST(Handshake, EachAdmissionRuleRejectsWithItsReason) {
  const std::vector<RejectCase> cases = {
      {"an older version", nullptr, {.version = protocol::PROTOCOL_VERSION - 1}, 0},
      {"a newer version with a bad signature", nullptr, {.version = protocol::PROTOCOL_VERSION + 1, .bad_signature = true}, 0},
      {"signature over another nonce", nullptr, {.bad_signature = true}, 1},
      {"server full", [](WorldState& w) { w.config.max_players = 0; }, {}, 3},
      {"game started without late join", [](WorldState& w) { w.game_started = true; }, {}, 4},
      {"maintenance", [](WorldState& w) { w.maintenance = true; }, {}, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto server = start_loopback_server();
    {
      // The guard's scope closes before the client says hello, because the server needs the same
      // world to decide on it.
      WorldGuard w(*server.world());
      // On an ownerless world this client would be the first player and take the owner's role, so
      // the case would test the owner's admission instead of an ordinary player's.
      w->owner = PlayerId{1};  // the tested player is not the owner
      if (c.prepare) c.prepare(*w);
    }
    ClientRuntime rt;
    LoopbackClient client(rt, server);
    auto reply = client.hello(c.hello);
    ASSERT_TRUE(reply.ok()) << reply.error().what();
    auto* reason = std::get_if<protocol::RejectReason>(&reply->value);
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->value.index(), c.expected_index);
    // A version refusal also carries the server's own version, so the client can tell which side
    // is behind.
    if (c.expected_index == 0) {
      EXPECT_EQ(std::get<protocol::RejectReason::VersionMismatch>(reason->value).server_version, protocol::PROTOCOL_VERSION);
    }
    // A refused hello leaves no trace: neither a connected client nor a remembered name.
    WorldGuard w(*server.world());
    EXPECT_TRUE(w->clients.empty());
    EXPECT_TRUE(w->player_names.empty());
  }
}

// The configured password is replaced by a verifier by the time the server has started, so the
// plain text is no longer in the world's config. Matching is exact: no case folding and no
// trimming.
TEST(Handshake, PasswordMustMatchExactlyAndIsKeptOnlyAsAVerifier) {
  ServerConfig cfg;
  cfg.password = "Secret";
  auto server = start_loopback_server(cfg);
  {
    WorldGuard w(*server.world());
    ASSERT_TRUE(w->config.password.has_value());
    EXPECT_NE(*w->config.password, "Secret");
    EXPECT_TRUE(is_password_verifier(*w->config.password));
  }
  ClientRuntime rt;
  // Covers a missing password, a different case and a trailing space. These three failures come
  // from one address and stay below the five after which even the right password is refused, so
  // the fourth attempt below can still succeed. Adding two more wrong offers here would break it.
  for (auto offered : {std::optional<std::string>(), std::optional<std::string>("secret"),
                       std::optional<std::string>("Secret ")}) {
    LoopbackClient client(rt, server);
    auto reply = client.hello({.password = offered});
    ASSERT_TRUE(reply.ok());
    ASSERT_TRUE(std::holds_alternative<protocol::RejectReason>(reply->value));
    EXPECT_TRUE(std::holds_alternative<protocol::RejectReason::WrongPassword>(
        std::get<protocol::RejectReason>(reply->value).value));
    // The client learns of the refusal twice: first as a typed reply, then as the text of the
    // connection's close.
    const auto closed = client.wait_closed();
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(closed->reason, "auth rifiutata: password errata");
  }
  LoopbackClient good(rt, server);
  auto reply = good.hello({.password = "Secret"});
  ASSERT_TRUE(reply.ok());
  ASSERT_TRUE(std::holds_alternative<protocol::Welcome>(reply->value));
  EXPECT_TRUE(std::get<protocol::Welcome>(reply->value).has_password);
}

// With one place, a takes it and b is refused. The spectator and the second connection with a's
// key still get in, since neither adds a player to the count.
TEST(Handshake, FullServerStillAdmitsSpectatorsReturningAndConnectedPlayers) {
  ServerConfig cfg;
  cfg.max_players = 1;
  auto server = start_loopback_server(cfg);
  ClientRuntime rt;
  LoopbackClient a(rt, server);
  ASSERT_TRUE(std::holds_alternative<protocol::Welcome>(a.hello()->value));
  LoopbackClient b(rt, server);
  auto full = b.hello();
  ASSERT_TRUE(std::holds_alternative<protocol::RejectReason>(full->value));
  EXPECT_TRUE(std::holds_alternative<protocol::RejectReason::ServerFull>(std::get<protocol::RejectReason>(full->value).value));
  LoopbackClient spectator(rt, server);
  auto spec = spectator.hello({.spectator = true});
  ASSERT_TRUE(std::holds_alternative<protocol::Welcome>(spec->value));
  EXPECT_EQ(std::get<protocol::Welcome>(spec->value).role, protocol::Role::User) << "a spectator never gets the owner's role";
  LoopbackClient again(rt, server);
  // The key is the player's identity, so it has to be replaced before hello() presents it.
  again.keys = a.keys;  // a second device of the connected player
  ASSERT_TRUE(std::holds_alternative<protocol::Welcome>(again.hello()->value));
  // The newer connection wins: the older one is closed with a reason of its own instead of both
  // staying attached to one player.
  auto info = a.wait_closed();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->code, 2u);
  EXPECT_EQ(info->reason, "sessione ripresa da un altro dispositivo");
}

// The spectator arrives first but leaves the ownership open, so the first real player still
// receives it.
TEST(Handshake, SpectatorOfAnOwnerlessWorldDoesNotBecomeOwner) {
  auto server = start_loopback_server();
  ClientRuntime rt;
  LoopbackClient spectator(rt, server);
  ASSERT_TRUE(std::holds_alternative<protocol::Welcome>(spectator.hello({.spectator = true})->value));
  LoopbackClient player(rt, server);
  auto reply = player.hello();
  ASSERT_TRUE(std::holds_alternative<protocol::Welcome>(reply->value));
  EXPECT_EQ(std::get<protocol::Welcome>(reply->value).role, protocol::Role::Superadmin);
  WorldGuard w(*server.world());
  EXPECT_EQ(w->owner, player.keys.public_key());
}

TEST(Handshake, ClientOfferingAnotherProtocolIsRefusedDuringTheHandshake) {
  auto server = start_loopback_server();
  ClientRuntime rt;
  LoopbackClient client(rt, server, "other/2");
  // open() returns the failure as text and an empty string on success. This client fails there,
  // before a challenge or hello is exchanged.
  EXPECT_FALSE(client.open().empty());
  WorldGuard w(*server.world());
  EXPECT_TRUE(w->clients.empty());
}

// The four bytes written below are a length, low byte first: 0x01 + 0x10 × 65536 = 1 048 577, one
// more than 1 MiB. The server has to act on the length alone, since no body follows.
TEST(Handshake, OversizedHelloFrameEndsTheConnection) {
  auto server = start_loopback_server();
  ClientRuntime rt;
  LoopbackClient client(rt, server);
  ASSERT_EQ(client.open(), "");
  // The server speaks first, so its challenge is read before the client writes its frame.
  ASSERT_TRUE(client.read_body().ok());
  // A length of 1 048 577 is refused before any body byte is sent.
  ASSERT_TRUE(client.write_raw({0x01, 0x00, 0x10, 0x00}).ok());
  auto info = client.wait_closed();
  ASSERT_TRUE(info.has_value());
  WorldGuard w(*server.world());
  EXPECT_TRUE(w->clients.empty());
}

// Nothing is sent after the challenge is read, so only the 300 ms idle limit can end the
// connection. The 3 s allowed at the end is ten times that, which leaves room for a slow machine.
TEST(Handshake, SilentClientIsDroppedAtTheIdleTimeout) {
  StartOptions opts;
  opts.idle_timeout = std::chrono::milliseconds(300);
  auto server = start_loopback_server({}, opts);
  ClientRuntime rt;
  LoopbackClient client(rt, server);
  ASSERT_EQ(client.open(), "");
  ASSERT_TRUE(client.read_body().ok());  // the challenge; no hello follows
  EXPECT_TRUE(client.ends_within(3s));
}

// One answer of the account service and what the server makes of it. The expected number is an
// index into the same variant as in RejectCase.
struct AccountCase {
  const char* label;
  testing::FakeAccountService::Answer answer;
  std::optional<std::string> token;
  std::size_t expected_reject;  // 99 = welcomed
};

// The service's answer, made by a call: GCC 12 at -O3 takes the braced
// answers of a case list for uninitialised strings.
testing::FakeAccountService::Answer answering(int status, std::string body, bool held = false) {
  testing::FakeAccountService::Answer a;
  a.status = status;
  a.body = std::move(body);
  a.held = held;
  return a;
}

// The fake service is shared by the cases and given a new answer before each one, while the server
// is new each time. The cases keep apart what the player has to be told: token missing, token not
// valid, account suspended, or service unable to answer.
TEST(Handshake, AccountRegistryDecidesWhoEnters) {
  testing::FakeAccountService service;
  const std::vector<AccountCase> cases = {
      {"no token", answering(200, "{}"), std::nullopt, 5},
      {"empty token", answering(200, "{}"), std::string(), 5},
      {"expired", answering(200, R"({"valid":false})"), "t", 6},
      {"suspended", answering(200, R"({"valid":false,"banned":true,"banReason":"x","banExpires":5})"), "t", 8},
      {"service error", answering(500, "{}"), "t", 7},
      {"slow service", answering(200, R"({"valid":true,"userId":"u","username":"n"})", /*held=*/true), "t", 7},
      {"verified", answering(200, R"({"valid":true,"userId":"  u-1 ","username":"Zoe","role":" ADMIN "})"), "t", 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    service.answer(c.answer);
    StartOptions opts;
    // The held answer of the slow case is not released in this loop, so a time limit has to end
    // it. 500 ms is well below the 5 s set on the next line, and the outcome is index 7, the same
    // as for a service error.
    opts.registry = AccountRegistry{service.base_url(), "server-key", std::chrono::milliseconds(500)};
    opts.account_wait = 5s;
    auto server = start_loopback_server({}, opts);
    ClientRuntime rt;
    LoopbackClient client(rt, server);
    // The signature is bad in every case, the welcomed one included: with a registry set, the
    // account token decides, and the player is identified by the account rather than by the
    // client's key.
    auto reply = client.hello({.token = c.token, .bad_signature = true});
    ASSERT_TRUE(reply.ok()) << reply.error().what();
    if (c.expected_reject == 99) {
      ASSERT_TRUE(std::holds_alternative<protocol::Welcome>(reply->value));
      const auto& w = std::get<protocol::Welcome>(reply->value);
      // The service sent "  u-1 " and " ADMIN ". The id is trimmed before the player id is derived
      // from it, so stray spaces do not create a second player, and the role is matched without
      // regard to spaces or case.
      EXPECT_EQ(w.player, protocol::derive_player_id("u-1"));
      EXPECT_EQ(w.role, protocol::Role::Admin);
      EXPECT_EQ(service.last_auth(), "Bearer server-key");
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<protocol::RejectReason>(reply->value));
    const auto& reason = std::get<protocol::RejectReason>(reply->value);
    EXPECT_EQ(reason.value.index(), c.expected_reject);
    if (c.expected_reject == 8) {
      // The service's banReason and banExpires are passed on to the client, here "x" and 5.
      const auto& s = std::get<protocol::RejectReason::Suspended>(reason.value);
      EXPECT_EQ(s.reason, "x");
      EXPECT_EQ(s.until, 5u);
    }
  }
}

}  // namespace
}  // namespace quarn::server

namespace quarn::server {
namespace {

using namespace std::chrono_literals;
using testing::ClientRuntime;
using testing::HelloOptions;
using testing::LogCapture;
using testing::LoopbackClient;
using testing::start_loopback_server;

// Encodes a frame length low byte first; each cast keeps the lowest 8 bits of the shifted value.
// For example 1000, or 0x3E8, becomes E8 03 00 00.
std::vector<std::uint8_t> le32(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 24)};
}

// Sends `announced` as a Hello's length, then one byte every 50 ms until the
// server ends the connection (true) or `budget` bytes went out (false).
bool drip_until_closed(LoopbackClient& c, std::uint32_t announced, int budget) {
  // A failed write means that the server has already closed, which counts as success here.
  if (!c.write_raw(le32(announced)).ok()) return true;
  for (int i = 0; i < budget; ++i) {
    // ends_within serves both as the 50 ms pause between bytes and as the test for a close. A
    // budget of 40 therefore lasts about 2 s, and one of 200 about 10 s.
    if (!c.write_raw({0}).ok() || c.ends_within(50ms)) return true;
  }
  return false;
}

// The drip runs for about 2 s, far below the 60 s deadline, so a close within it has to come from
// the announced length. The second client then shows that a large Hello under its own limit is
// still read and accepted.
TEST(BeforeTheWelcome, AHelloFarBelowTheFrameLimitIsAllThatIsRead) {
  StartOptions opts;
  opts.hello_deadline = 60s;  // not what ends these connections
  auto server = start_loopback_server({}, opts);
  ClientRuntime rt;
  LoopbackClient c(rt, server);
  ASSERT_EQ(c.open(), "");
  ASSERT_TRUE(c.read_body().ok());
  // 1 MiB is a valid frame after the Welcome, never a Hello.
  EXPECT_TRUE(drip_until_closed(c, protocol::kMaxFrameBody, 40));
  LoopbackClient fits(rt, server);
  // The 200 bytes taken off leave room for the Hello's other fields, so the whole body stays
  // within kMaxHelloBody.
  auto reply = fits.hello({.name = std::string(kMaxHelloBody - 200, 'n')});
  ASSERT_TRUE(reply.ok()) << reply.error().what();
  EXPECT_TRUE(std::holds_alternative<protocol::Welcome>(reply->value));
}

// Steady traffic must not extend the deadline, which runs for the whole Hello and not from the
// last byte. The client announces 1000 bytes but sends at most 200, so the Hello can never become
// complete and only the 400 ms limit can end the connection.
TEST(BeforeTheWelcome, ASlowDripIsClosedAtTheHelloDeadline) {
  StartOptions opts;
  opts.hello_deadline = 400ms;
  // Declared outside the server's scope so that it outlives the server and also catches lines
  // written while it stops.
  LogCapture log;
  {
    auto server = start_loopback_server({}, opts);
    ClientRuntime rt;
    LoopbackClient c(rt, server);
    ASSERT_EQ(c.open(), "");
    ASSERT_TRUE(c.read_body().ok());
    ASSERT_TRUE(drip_until_closed(c, 1000, 200)) << "a byte every 50 ms kept the connection open";
    auto info = c.closed_without_reading(1s);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->code, kCloseHelloTimeout);
    EXPECT_EQ(info->reason, kHelloTimeoutReason);
    EXPECT_EQ(log.wait_for({"info connessione da 127.0.0.1:", "rifiutata: Hello non arrivato entro 400 ms"}), 1u);
  }
}

TEST(BeforeTheWelcome, ConnectionsNotYetWelcomedAreCappedPerAddress) {
  StartOptions opts;
  // The second value is the cap per address: a and b fill it, and the third connection meets it.
  opts.pending = PendingLimits{16, 2};
  LogCapture log;
  {
    auto server = start_loopback_server({}, opts);
    ClientRuntime rt;
    LoopbackClient a(rt, server), b(rt, server);
    std::vector<std::uint8_t> challenge;
    for (auto* c : {&a, &b}) {
      ASSERT_EQ(c->open(), "");
      auto body = c->read_body();  // the challenge; no Hello yet
      ASSERT_TRUE(body.ok());
      // Overwritten on each pass, so after the loop it holds b's challenge. b.answer() below needs
      // that one, because a signature over another connection's nonce is refused.
      challenge = *body;
    }
    LoopbackClient third(rt, server);
    // The refusal already comes at open(), before a challenge is sent.
    EXPECT_NE(third.open(), "") << "a third pending connection from one address is turned away";
    // A welcomed connection gives its place back.
    auto reply = b.answer(challenge);
    ASSERT_TRUE(reply.ok());
    ASSERT_TRUE(std::holds_alternative<protocol::Welcome>(reply->value));
    // The Welcome can reach the client before the server has freed the place. Waiting for the
    // later join makes sure that it is free before the fourth connection tries.
    testing::joined_sender(server, b.keys.public_key());  // the place is given back before the join
    LoopbackClient fourth(rt, server);
    EXPECT_EQ(fourth.open(), "");
    EXPECT_TRUE(fourth.read_body().ok());
  }
  EXPECT_GE(log.count({"info connessione da 127.0.0.1:", "rifiutata: troppe connessioni in attesa"}), 1u);
}

// True only for a refusal with the given index. A failed exchange and a Welcome both give false,
// so a test need not check for them separately.
bool is_reject(const core::Result<protocol::HandshakeReply>& reply, std::size_t index) {
  if (!reply) return false;
  const auto* r = std::get_if<protocol::RejectReason>(&reply->value);
  return r && r->value.index() == index;
}

// These two are positions in RejectReason's variant, like the expected indexes in the case tables
// above, and have to follow its order.
constexpr std::size_t kWrongPassword = 2;
constexpr std::size_t kVerifyUnavailable = 7;

// Four wrong attempts stay below the five that an address may spend, so each is refused for the
// password itself and would log the same text. Only one such line may appear.
TEST(Admission, RefusalsAreLoggedWithTheAddressAndRepeatsSummarised) {
  ServerConfig cfg;
  cfg.password = "Secret";
  LogCapture log;
  {
    auto server = start_loopback_server(cfg);
    ClientRuntime rt;
    for (int i = 0; i < 4; ++i) {
      LoopbackClient c(rt, server);
      EXPECT_TRUE(is_reject(c.hello({.password = "wrong"}), kWrongPassword));
    }
  }
  // Counted after the server has gone out of scope, when it can add no more lines.
  EXPECT_EQ(log.count({"info connessione da 127.0.0.1:", "rifiutata: auth rifiutata: password errata"}), 1u)
      << "one line a minute per address";
}

// Five wrong guesses use up the address's allowance, so the sixth attempt is refused although its
// password is right. The client sees the same reason as for a wrong password; only the log tells
// the two apart.
TEST(Admission, AnAddressThatKeepsFailingThePasswordIsRefusedWithoutHashing) {
  ServerConfig cfg;
  cfg.password = "Secret";
  LogCapture log;
  {
    auto server = start_loopback_server(cfg);
    ClientRuntime rt;
    for (int i = 0; i < 5; ++i) {
      LoopbackClient c(rt, server);
      EXPECT_TRUE(is_reject(c.hello({.password = "guess" + std::to_string(i)}), kWrongPassword));
    }
    LoopbackClient right(rt, server);
    EXPECT_TRUE(is_reject(right.hello({.password = "Secret"}), kWrongPassword))
        << "the sixth attempt within a minute is not even checked";
  }
  EXPECT_EQ(log.count({"troppe password errate da questo indirizzo"}), 1u);
}

// With one thread and a capacity of one, a single held account call uses up the pool. The second
// join has to be told at once that verification is unavailable instead of waiting its turn.
TEST(Admission, AFullAdmissionPoolRefusesInsteadOfQueueing) {
  testing::FakeAccountService service;
  service.answer({200, R"({"valid":true,"userId":"u","username":"n"})", /*held=*/true});
  StartOptions opts;
  opts.registry = AccountRegistry{service.base_url(), "k"};
  opts.admission_threads = 1;
  opts.admission_capacity = 1;
  auto server = start_loopback_server({}, opts);
  ClientRuntime rt;
  LoopbackClient first(rt, server), second(rt, server);
  // hello() blocks until the reply, so it runs on its own thread. The future is declared after
  // first and service and is thus destroyed before them; its destructor waits for the task, which
  // uses first by reference.
  auto slow = std::async(std::launch::async, [&] { return first.hello({.token = "a"}); });
  // The second hello may go out only once the first call has reached the service; otherwise it
  // could take the only slot itself.
  ASSERT_TRUE(quarn::testing::wait_until([&] { return service.requests() > 0; }))
      << "hung: the first join never called the account service";
  EXPECT_TRUE(is_reject(second.hello({.token = "b"}), kVerifyUnavailable));
  EXPECT_EQ(service.answered(), 0) << "refused at once, not after the first call";
  service.release();
  const auto welcomed = slow.get();
  ASSERT_TRUE(welcomed.ok());
  EXPECT_TRUE(std::holds_alternative<protocol::Welcome>(welcomed->value));
}

// The player joins while the service answers at once, and only then is the service made slow. What
// is measured is whether a joined player's Ping still gets its Pong while account calls hang.
TEST(Admission, SlowAccountCallsNeverDelayJoinedPlayers) {
  testing::FakeAccountService service;
  service.answer({200, R"({"valid":true,"userId":"p","username":"Player"})"});
  StartOptions opts;
  opts.registry = AccountRegistry{service.base_url(), "k"};
  auto server = start_loopback_server({}, opts);
  ClientRuntime rt;
  LoopbackClient player(rt, server);
  ASSERT_TRUE(player.hello({.token = "p"}).ok());
  ASSERT_TRUE(player.send(protocol::ClientMsg::Ping{1}).ok());
  // Reads up to and including the first Pong, so the wait for a Pong further down cannot be
  // satisfied by this one.
  player.tags_until(protocol::ServerMsg(protocol::ServerMsg::Pong{}).value.index());

  // Four joins wait on a slow service: as many as the blocking pool has threads.
  service.answer({200, R"({"valid":true,"userId":"q","username":"Q"})", /*held=*/true});
  std::vector<std::unique_ptr<LoopbackClient>> joining;
  std::vector<std::future<core::Result<protocol::HandshakeReply>>> waits;
  for (int i = 0; i < 4; ++i) {
    joining.push_back(std::make_unique<LoopbackClient>(rt, server));
    // The lambda keeps the client's raw pointer, not a reference into the vector: later push_backs
    // may move the unique_ptrs, but the client itself stays where it is.
    waits.push_back(std::async(std::launch::async, [c = joining.back().get()] { return c->hello({.token = "q"}); }));
  }
  // The player's call and two slow ones.
  ASSERT_TRUE(quarn::testing::wait_until([&] { return service.requests() >= 3; }))
      << "hung: the joins never called the account service";
  ASSERT_TRUE(player.send(protocol::ClientMsg::Ping{2}).ok());
  player.tags_until(protocol::ServerMsg(protocol::ServerMsg::Pong{}).value.index());
  // The one answered call is the player's own, from before the service was held.
  EXPECT_EQ(service.answered(), 1) << "the Pong came while every slow call was still waiting";
  service.release();
  // Waits for the joins to finish while their clients still exist. All four use the same account,
  // and how each ends does not matter here.
  for (auto& w : waits) (void)w.get();
}

// https is accepted for any host in the table, plain http only for this machine: 127.x addresses,
// localhost and [::1], with the scheme in either case. The host has to match as a whole, so
// 127.0.0.1.example.org is refused although it begins like a loopback address, and so is a private
// address such as 10.1.2.3.
TEST(Admission, AccountServiceOnlyOverHttpsOrOnThisMachine) {
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"https://accounts.example.org", true},   {"https://10.1.2.3:8443/base", true},
      {"http://127.0.0.1:8080", true},          {"http://localhost:9000", true},
      {"http://[::1]:9000", true},              {"HTTP://127.0.0.2", true},
      {"http://accounts.example.org", false},   {"http://10.1.2.3:8080", false},
      {"http://127.0.0.1.example.org", false},  {"ftp://127.0.0.1", false},
      {"accounts.example.org", false},          {"", false},
  };
  for (const auto& c : cases) {
    const auto st = check_account_url(c.url);
    EXPECT_EQ(st.ok(), c.ok) << c.url;
    if (!st.ok()) {
      // The error repeats the url so that the operator can see which setting was refused.
      EXPECT_NE(st.error().what().find(c.url), std::string::npos);
    }
  }
  StartOptions opts;
  opts.registry = AccountRegistry{"http://accounts.example.org", "k"};
  // start_server applies the same rule, so a refused url stops the server from starting at all.
  auto refused = start_server({}, testing::loopback0(), std::nullopt, testing::without_navigation(opts));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().what().find("serve https://"), std::string::npos);
  // The message must not reveal the service key. It is looked for in quotes because a bare k would
  // also match ordinary words.
  EXPECT_EQ(refused.error().what().find("\"k\""), std::string::npos);
}

}  // namespace
}  // namespace quarn::server

namespace quarn::server {
namespace {

// A fresh world gives its first player the ownership, but a loaded one may have had an owner whom
// it no longer names. loaded_from_save makes that difference: the newcomer is admitted as a User
// and the owner stays unset.
TEST(Handshake, ALoadedWorldWithoutItsOwnerNeverMakesANewcomerOwner) {
  SharedWorld world{ServerConfig{}};
  WorldGuard(world)->loaded_from_save = true;
  protocol::Hello hello;
  hello.public_key = PlayerId{42};
  hello.name = "Estraneo";
  HelloChecks checks;
  // check_hello takes the password result as given, so setting it here leaves the verdict to the
  // other rules.
  checks.password_ok = true;
  // The temporary guard lives until the end of the full expression, so it covers the whole call
  // and is gone before the next statement makes another.
  const auto verdict = check_hello(*WorldGuard(world), hello, false, checks);
  ASSERT_TRUE(std::holds_alternative<Admitted>(verdict));
  EXPECT_EQ(std::get<Admitted>(verdict).admission.role, protocol::Role::User);
  EXPECT_FALSE(WorldGuard(world)->owner);
  // The owner the roster remembers is still the owner.
  WorldGuard(world)->owner = PlayerId{7};
  hello.public_key = PlayerId{7};
  const auto owner = check_hello(*WorldGuard(world), hello, false, checks);
  EXPECT_EQ(std::get<Admitted>(owner).admission.role, protocol::Role::Superadmin);
}

// One address may bring two new keys an hour, so clients 0 and 1 are welcomed and 2 and 3 refused.
// The hour is far longer than the test runs, so the allowance does not come back in between.
TEST(Handshake, NewIdentitiesFromOneAddressAreRateLimitedReturningOnesAreNot) {
  StartOptions opts;
  opts.new_identities = AttemptLimits{2, std::chrono::hours(1)};
  testing::LogCapture log;
  auto server = testing::start_loopback_server({}, opts);
  testing::ClientRuntime rt;
  std::vector<std::unique_ptr<testing::LoopbackClient>> clients;
  std::vector<bool> welcomed;
  for (int k = 0; k < 4; ++k) {
    clients.push_back(std::make_unique<testing::LoopbackClient>(rt, server));
    auto reply = clients.back()->hello({.name = fmt::format("Usa{}", k)});
    welcomed.push_back(reply.ok() && std::holds_alternative<protocol::Welcome>(reply->value));
    if (reply.ok() && k >= 2) {
      // Not "server full": the server is empty; it cannot admit this key now.
      const auto* refused = std::get_if<protocol::RejectReason>(&reply->value);
      ASSERT_NE(refused, nullptr);
      EXPECT_TRUE(std::holds_alternative<protocol::RejectReason::VerifyUnavailable>(refused->value));
    }
  }
  EXPECT_EQ(welcomed, (std::vector<bool>{true, true, false, false}));
  // A key the world knows comes back whatever the address spent.
  testing::LoopbackClient again(rt, server);
  // Client 0's key was welcomed before, so it does not count as new although the address has
  // nothing left.
  again.keys = clients[0]->keys;
  auto reply = again.hello({.name = "Usa0"});
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(std::holds_alternative<protocol::Welcome>(reply->value));
  // Two clients were refused, but the address gets one line.
  EXPECT_EQ(log.wait_for({"troppe identità nuove da questo indirizzo"}), 1u) << "summarised per address";
}

// Two hellos decided before either join is recorded: the first holds its
// place, so the second is told the server is full; a place whose Welcome could
// not be sent is free again; a spectator holds none.
TEST(Handshake, AnAdmittedPlayerHoldsTheirPlaceUntilTheJoin) {
  ServerConfig cfg;
  cfg.max_players = 1;
  SharedWorld world{cfg};
  HelloChecks checks;
  checks.password_ok = true;
  auto hello_of = [](std::uint8_t key, bool spectator = false) {
    protocol::Hello h;
    h.public_key = PlayerId{key};
    h.name = "P";
    h.spectator = spectator;
    return h;
  };
  // Not a pure question: an admitted player also takes a place in the world's admitting record, so
  // the order of the calls below matters.
  auto admitted = [&](const protocol::Hello& h) {
    return std::holds_alternative<Admitted>(check_hello(*WorldGuard(world), h, false, checks));
  };
  EXPECT_TRUE(admitted(hello_of(1)));
  EXPECT_FALSE(admitted(hello_of(2))) << "the first player's place is taken before their join";
  EXPECT_TRUE(admitted(hello_of(1))) << "the same player on a second device";
  EXPECT_TRUE(admitted(hello_of(3, true))) << "a spectator needs no place";
  // Player 1 was admitted twice, once per device, so the admission is ended twice.
  end_admission(*WorldGuard(world), PlayerId{1});
  end_admission(*WorldGuard(world), PlayerId{1});
  // Player 2's refused hello has left nothing behind here either.
  EXPECT_TRUE(WorldGuard(world)->admitting.empty()) << "spectators hold nothing";
  EXPECT_TRUE(admitted(hello_of(2))) << "the Welcome never went out: the place is free";
}

// The console's id is reserved, so a hello that presents it is refused as a bad signature even
// when the password check has passed. The world has no owner here, which is the state in which a
// first player would otherwise become one.
TEST(Handshake, NoPlayerIsAdmittedAsTheConsole) {
  SharedWorld world{ServerConfig{}};
  protocol::Hello hello;
  hello.public_key = kConsoleId;
  hello.name = "console";
  HelloChecks checks;
  checks.password_ok = true;
  const auto verdict = check_hello(*WorldGuard(world), hello, false, checks);
  ASSERT_TRUE(std::holds_alternative<protocol::RejectReason>(verdict));
  EXPECT_EQ(std::get<protocol::RejectReason>(verdict), protocol::RejectReason(protocol::RejectReason::BadSignature{}));
  EXPECT_FALSE(WorldGuard(world)->owner) << "nor does it become the owner";
}

}  // namespace
}  // namespace quarn::server
