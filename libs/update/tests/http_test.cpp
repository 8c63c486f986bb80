/*
 * Covers the network layer of the updater in three parts: working out where a redirect leads,
 * choosing the base address of the API, and fetching over HTTPS. The first two need no network.
 * The last one runs an agent against the loopback service and checks that plain http, oversized
 * bodies, error statuses and unknown certificates all end in an error.
 */
#include "quarn/update/http.hpp"

#include <gtest/gtest.h>

#include "env_guard.hpp"
#include "quarn/update/version.hpp"
#include "fake_update_service.hpp"

namespace quarn::update {
namespace {

TEST(Http, RedirectLocations) {
  struct Case {
    long status;
    std::optional<std::string> location;
    std::string request;
    std::optional<std::string> next;
  };
  // An absolute location is taken as it is, and one that starts with a slash is put behind the
  // origin of the request. A tab is let through, but a newline or a byte outside ASCII gives no
  // redirect. The same goes for a missing header and for a status such as 200 or 400, even with a
  // location present.
  const Case cases[] = {
      {302, "https://b.example/x", "https://a.example/api/y", "https://b.example/x"},
      {301, "http://b.example/x", "https://a.example/api/y", "http://b.example/x"},  // the agent refuses it later
      {307, "/x?y=1", "https://a.example/api/y", "https://a.example/x?y=1"},
      {308, "x", "https://a.example/api/y", "https://a.example/x"},
      {302, "x", "https://a.example", "https://a.example/x"},
      {302, "x\ty", "https://a.example/", "https://a.example/x\ty"},
      {302, "x\ny", "https://a.example/", std::nullopt},
      {302, "caf\xc3\xa9", "https://a.example/", std::nullopt},
      {302, std::nullopt, "https://a.example/", std::nullopt},
      {200, "/x", "https://a.example/", std::nullopt},
      {400, "/x", "https://a.example/", std::nullopt},
  };
  for (const Case& c : cases) {
    HttpReply r;
    r.status = c.status;
    r.location = c.location;
    EXPECT_EQ(redirect_location(r, c.request), c.next) << c.status << " " << c.location.value_or("-");
  }
}

TEST(Http, ApiBaseUrl) {
  core::EnvGuard env;
  env.set("QUARN_API_URL", "https://api.test///");
  EXPECT_EQ(api_base_url(), "https://api.test");
  env.set("QUARN_API_URL", "http://dev.local:8080/");  // taken as it stands; the agent refuses it later
  EXPECT_EQ(api_base_url(), "http://dev.local:8080");
  // The built-in address may end in slashes, and `api_base_url` strips them, so the expected value
  // has to be stripped as well.
  std::string builtin(builtin_api_url());
  while (builtin.ends_with('/')) builtin.pop_back();
  // A value of nothing but blanks counts as unset, so the built-in address is used.
  env.set("QUARN_API_URL", " \t ");
  EXPECT_EQ(api_base_url(), builtin);
  env.unset("QUARN_API_URL");
  EXPECT_EQ(api_base_url(), builtin);
}

TEST(Http, OnlyHttpsWithCappedBodies) {
  testing::FakeUpdateService service;
  service.answer("/ok", {200, "hello", ""});
  // 5000 bytes against the cap of 4096 set below.
  service.answer("/big", {200, std::string(5000, 'x'), ""});
  service.answer("/missing", {404, "", ""});
  service.answer("/to-http", {302, "", "http://127.0.0.1:1/ok"});
  service.answer("/to-ok", {302, "", "/ok"});
  HttpOptions o;
  o.user_agent = "quarn-test";
  o.trust = service.trust();
  o.max_body = 4096;
  HttpAgent agent(o);

  auto ok = agent.get(service.origin() + "/ok");
  ASSERT_TRUE(ok.ok()) << ok.error().what();
  EXPECT_EQ(std::string(ok->body.begin(), ok->body.end()), "hello");
  EXPECT_EQ(service.last_user_agent(), "quarn-test");
  EXPECT_TRUE(agent.get(service.origin() + "/to-ok").ok());

  auto big = agent.get(service.origin() + "/big");
  ASSERT_FALSE(big.ok());
  // Lets a caller tell a body that was too long from other failures.
  EXPECT_TRUE(agent.last_over_limit());
  // The limit given with a call can lower the cap but not raise it: 5000 would be enough for this
  // body, yet 4096 applies.
  EXPECT_TRUE(agent.get(service.origin() + "/big", 5000).ok() == false);  // the options' cap still holds
  // "hello" has 5 bytes, one more than this call allows.
  EXPECT_FALSE(agent.get(service.origin() + "/ok", 4).ok());

  auto missing = agent.get(service.origin() + "/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().what().find("404"), std::string::npos) << missing.error().what();

  std::string http = service.origin();
  // Replaces the five letters "https" and keeps host and port, so just the scheme differs from an
  // address that works.
  http.replace(0, 5, "http");
  EXPECT_EQ(agent.get(http + "/ok").error().what(), http + "/ok: solo indirizzi https sono ammessi");
  EXPECT_EQ(agent.get(service.origin() + "/missing").error().what(), "stato HTTP 404");
  // The rule holds for the target of a redirect as well as for the first address.
  EXPECT_FALSE(agent.get(service.origin() + "/to-http").ok());

  // A certificate nobody vouches for is refused.
  HttpAgent untrusting(HttpOptions{"quarn-test", std::chrono::seconds(5), true, 4096, {}});
  EXPECT_FALSE(untrusting.get(service.origin() + "/ok").ok());
}

}  // namespace
}  // namespace quarn::update
