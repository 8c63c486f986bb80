#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "fake_account_service.hpp"
#include "loopback_client.hpp"
#include "quarn/server/handshake.hpp"

namespace quarn::server {
namespace {

using namespace std::chrono_literals;
using testing::ClientRuntime;
using testing::HelloOptions;
using testing::LoopbackClient;
using testing::start_loopback_server;
using testing::loopback0;

TEST(ServerStart, BindsAFreeLoopbackPortAndPresentsAFreshCertificate) {
  auto a = start_loopback_server();
  auto b = start_loopback_server();
  EXPECT_NE(a.local_addr().port(), 0);
  EXPECT_TRUE(a.local_addr().address().is_loopback());
  EXPECT_NE(a.certificate_der(), b.certificate_der());
  EXPECT_TRUE(hosting_server());
}

TEST(Handshake, FirstPlayerIsWelcomedAsOwnerAndSuperadmin) {
  ServerConfig cfg;
  cfg.max_players = 5;
  cfg.world_seed = 99;
  auto server = start_loopback_server(cfg);
  ClientRuntime rt;
  LoopbackClient first(rt, server);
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

  WorldGuard w(*server.world());
  EXPECT_EQ(w->owner, first.keys.public_key());
  EXPECT_EQ(w->player_names[first.keys.public_key()], "Anna");
}

struct RejectCase {
  const char* label;
  std::function<void(WorldState&)> prepare;
  HelloOptions hello;
  std::size_t expected_index;
};

TEST(Handshake, EachAdmissionRuleRejectsWithItsReason) {
  const std::vector<RejectCase> cases = {
      {"version 9", nullptr, {.version = 9}, 0},
      {"version 11 with a bad signature", nullptr, {.version = 11, .bad_signature = true}, 0},
      {"signature over another nonce", nullptr, {.bad_signature = true}, 1},
      {"server full", [](WorldState& w) { w.config.max_players = 0; }, {}, 3},
      {"game started without late join", [](WorldState& w) { w.game_started = true; }, {}, 4},
      {"maintenance", [](WorldState& w) { w.maintenance = true; }, {}, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto server = start_loopback_server();
    {
      WorldGuard w(*server.world());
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
    if (c.expected_index == 0) {
      EXPECT_EQ(std::get<protocol::RejectReason::VersionMismatch>(reason->value).server_version, 10u);
    }
    WorldGuard w(*server.world());
    EXPECT_TRUE(w->clients.empty());
    EXPECT_TRUE(w->player_names.empty());
  }
}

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
  for (auto offered : {std::optional<std::string>(), std::optional<std::string>("secret"),
                       std::optional<std::string>("Secret ")}) {
    LoopbackClient client(rt, server);
    auto reply = client.hello({.password = offered});
    ASSERT_TRUE(reply.ok());
    ASSERT_TRUE(std::holds_alternative<protocol::RejectReason>(reply->value));
    EXPECT_TRUE(std::holds_alternative<protocol::RejectReason::WrongPassword>(
        std::get<protocol::RejectReason>(reply->value).value));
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
  again.keys = a.keys;  // a second device of the connected player
  ASSERT_TRUE(std::holds_alternative<protocol::Welcome>(again.hello()->value));
  auto info = a.wait_closed();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->code, 2u);
  EXPECT_EQ(info->reason, "sessione ripresa da un altro dispositivo");
}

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
  EXPECT_FALSE(client.open().empty());
  WorldGuard w(*server.world());
  EXPECT_TRUE(w->clients.empty());
}

TEST(Handshake, OversizedHelloFrameEndsTheConnection) {
  auto server = start_loopback_server();
  ClientRuntime rt;
  LoopbackClient client(rt, server);
  ASSERT_EQ(client.open(), "");
  ASSERT_TRUE(client.read_body().ok());
  // A length of 1 048 577 is refused before any body byte is sent.
  ASSERT_TRUE(client.write_raw({0x01, 0x00, 0x10, 0x00}).ok());
  auto info = client.wait_closed();
  ASSERT_TRUE(info.has_value());
  WorldGuard w(*server.world());
  EXPECT_TRUE(w->clients.empty());
}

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

struct AccountCase {
  const char* label;
  testing::FakeAccountService::Answer answer;
  std::optional<std::string> token;
  std::size_t expected_reject;  // 99 = welcomed
};

TEST(Handshake, AccountRegistryDecidesWhoEnters) {
  testing::FakeAccountService service;
  const std::vector<AccountCase> cases = {
      {"no token", {}, std::nullopt, 5},
      {"empty token", {}, std::string(), 5},
      {"expired", {200, R"({"valid":false})"}, "t", 6},
      {"suspended", {200, R"({"valid":false,"banned":true,"banReason":"x","banExpires":5})"}, "t", 8},
      {"service error", {500, "{}"}, "t", 7},
      {"slow service", {200, R"({"valid":true,"userId":"u","username":"n"})", 1500ms}, "t", 7},
      {"verified", {200, R"({"valid":true,"userId":"  u-1 ","username":"Zoe","role":" ADMIN "})"}, "t", 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    service.answer(c.answer);
    StartOptions opts;
    opts.registry = AccountRegistry{service.base_url(), "server-key", std::chrono::milliseconds(500)};
    opts.account_wait = 5s;
    auto server = start_loopback_server({}, opts);
    ClientRuntime rt;
    LoopbackClient client(rt, server);
    auto reply = client.hello({.token = c.token, .bad_signature = true});
    ASSERT_TRUE(reply.ok()) << reply.error().what();
    if (c.expected_reject == 99) {
      ASSERT_TRUE(std::holds_alternative<protocol::Welcome>(reply->value));
      const auto& w = std::get<protocol::Welcome>(reply->value);
      EXPECT_EQ(w.player, protocol::derive_player_id("u-1"));
      EXPECT_EQ(w.role, protocol::Role::Admin);
      EXPECT_EQ(service.last_auth(), "Bearer server-key");
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<protocol::RejectReason>(reply->value));
    const auto& reason = std::get<protocol::RejectReason>(reply->value);
    EXPECT_EQ(reason.value.index(), c.expected_reject);
    if (c.expected_reject == 8) {
      const auto& s = std::get<protocol::RejectReason::Suspended>(reason.value);
      EXPECT_EQ(s.reason, "x");
      EXPECT_EQ(s.until, 5u);
    }
  }
}

}  // namespace
}  // namespace quarn::server
