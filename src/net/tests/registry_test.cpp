/*
 * Checks how a server list reply is parsed, how pings are keyed by address, and how a fetch's
 * result reaches the browser. The fetch tests point QUARN_API_URL at a local fake service, call
 * request_server_list, then run receive_list inside an app until the fetching flag falls. The
 * fake's answers are queued per path, so their order decides which request gets which list.
 */
#include "net/registry.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "env_guard.hpp"
#include "fake_account_service.hpp"
#include "net/http.hpp"
#include "wait_until.hpp"

namespace quarn::net {
namespace {

constexpr const char* kEntry =
    R"({"name": "Alba", "region": "EU", "host": "127.0.0.1", "port": 4433, "players": 3, "maxPlayers": 64,
        "protocolVersion": 10, "passwordRequired": false})";

TEST(ServerListReply, ReadsByTheRecordRules) {
  struct Case {
    std::string json;
    bool reads;
  };
  // Unknown keys ("more", "tags") and a null protocolVersion are accepted. A missing region, a
  // port above 65535 (70000), a bare array and a repeated "servers" key each refuse the whole
  // reply.
  const Case cases[] = {
      {R"({"servers": []})", true},
      {std::string(R"({"servers": [)") + kEntry + R"(], "more": 1})", true},
      {R"({"servers": [{"name": "A", "region": "EU", "host": "h", "port": 1, "players": 0, "maxPlayers": 1,
           "protocolVersion": null, "passwordRequired": true, "tags": ["x"]}]})", true},
      {R"({"servers": [{"name": "A", "host": "h", "port": 1, "players": 0, "maxPlayers": 1, "passwordRequired": true}]})",
       false},
      {R"({"servers": [{"name": "A", "region": "EU", "host": "h", "port": 70000, "players": 0, "maxPlayers": 1,
           "passwordRequired": true}]})", false},
      {std::string("[") + kEntry + "]", false},
      {R"({"servers": [], "servers": []})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_server_list(c.json).ok(), c.reads) << c.json;
  auto list = parse_server_list(std::string(R"({"servers": [)") + kEntry + "]}");
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0], (ServerEntry{"Alba", "EU", "127.0.0.1", 4433, 3, 64, 10, false}));
}

TEST(ServerPings, AreKeptOnlyForNumericAddresses) {
  ServerBrowser b;
  ServerEntry v4{"a", "EU", "10.0.0.5", 4433, 0, 1, std::nullopt, false};
  ServerEntry v6{"b", "EU", "[::1]", 4433, 0, 1, std::nullopt, false};
  // An IPv6 host needs its brackets to give an address: "[::1]" does, "::1" does not.
  ServerEntry bare_v6{"c", "EU", "::1", 4433, 0, 1, std::nullopt, false};
  ServerEntry named{"d", "EU", "game.example", 4433, 0, 1, std::nullopt, false};
  EXPECT_FALSE(ping_of(b, v4));
  b.pings[*entry_address(v4)] = 42;
  b.pings[*entry_address(v6)] = 7;
  EXPECT_EQ(ping_of(b, v4), 42u);
  EXPECT_EQ(ping_of(b, v6), 7u);
  EXPECT_FALSE(entry_address(bare_v6));
  EXPECT_FALSE(entry_address(named));
  EXPECT_FALSE(ping_of(b, named));
}

// Until the fetch has ended (the guard only ends one that never does).
void wait_for_result(ServerBrowser& browser) {
  engine::App app;
  app.insert_resource(std::move(browser));
  app.add_systems(engine::Update, receive_list);
  EXPECT_TRUE(quarn::testing::wait_until([&] {
    app.update();
    return !app.world().resource<ServerBrowser>().fetching;
  })) << "hung: the server list fetch never ended";
  // The browser was moved into the app, so it is moved back before the app is destroyed; until
  // then the caller's object is in a moved-from state.
  browser = std::move(app.world().resource_mut<ServerBrowser>());
}

TEST(ServerListFetch, ReplacesTheListOrKeepsItWithTheFailureText) {
  testing::FakeAccountService fake;
  core::EnvGuard env;
  env.set("QUARN_API_URL", fake.base_url());
  // The second answer has status 200 but a number where the array belongs, so the failure comes
  // from parsing the body and not from the HTTP status.
  fake.answer("/api/servers", {{200, std::string(R"({"servers": [)") + kEntry + "]}"}, {200, R"({"servers": 1})"}});
  ServerBrowser browser;
  request_server_list(browser);
  EXPECT_TRUE(browser.fetching);
  wait_for_result(browser);
  EXPECT_FALSE(browser.fetching);
  ASSERT_EQ(browser.servers.size(), 1u);
  EXPECT_FALSE(browser.error);
  request_server_list(browser);
  wait_for_result(browser);
  EXPECT_EQ(browser.servers.size(), 1u);  // a failed fetch keeps the old list
  EXPECT_EQ(browser.error, service_name() + " non risponde: controlla la connessione");
}

TEST(ServerListFetch, OnlyTheLatestOfTwoFetchesCounts) {
  testing::FakeAccountService fake;
  core::EnvGuard env;
  env.set("QUARN_API_URL", fake.base_url());
  fake.answer("/api/servers", {{200, R"({"servers": []})"}, {200, std::string(R"({"servers": [)") + kEntry + "]}"}});
  ServerBrowser browser;
  request_server_list(browser);
  // The first request has taken the service's first answer before the second is sent.
  ASSERT_TRUE(quarn::testing::wait_until([&] { return !fake.requests().empty(); }))
      << "hung: the first request never reached the service";
  // receive_list has not run yet, so the first fetch is still pending here. Its answer is the
  // empty list and the second holds one entry, so a size of 1 shows that the later fetch won.
  request_server_list(browser);
  wait_for_result(browser);
  EXPECT_EQ(browser.servers.size(), 1u);
}

}  // namespace
}  // namespace quarn::net
