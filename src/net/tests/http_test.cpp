/*
 * Drives request_body against fake account services that answer by path and record what they were
 * asked. The tests check both sides: the returned variant, which holds either the body or an
 * HttpFailure, and the recorded requests, which show how many hops were made and which headers
 * went with them. QUARN_API_URL must point at the fake before a request is made, which
 * constructing Service takes care of.
 */
#include "net/http.hpp"

#include <gtest/gtest.h>

#include "env_guard.hpp"
#include "fake_account_service.hpp"

namespace quarn::net {
namespace {

using Answer = testing::FakeAccountService::Answer;

// Members are destroyed in reverse order, so env goes first, while the server its URL names still
// exists.
struct Service {
  testing::FakeAccountService fake;
  core::EnvGuard env;
  Service() { env.set("QUARN_API_URL", fake.base_url()); }
};

// Null means success. The pointer refers into r, so r must outlive it.
const HttpFailure* failure_of(const std::variant<std::string, HttpFailure>& r) { return std::get_if<HttpFailure>(&r); }
std::string describe(const std::variant<std::string, HttpFailure>& r) {
  const HttpFailure* f = failure_of(r);
  return f ? f->description : std::string("no failure");
}

TEST(AccountServiceRequests, FollowTwoRedirectsByHandKeepingTheTokenAtHome) {
  Service s;
  testing::FakeAccountService elsewhere;
  s.fake.answer("/a", {{301, "", {{"Location", "/b"}}}});
  // The first Location is relative and stays on the same origin; this one is absolute and leaves
  // it, which is where the Authorization header must be dropped.
  s.fake.answer("/b", {{307, "", {{"Location", elsewhere.base_url() + "/c"}}}});
  elsewhere.answer("/c", {{200, R"({"ok": true})"}});
  auto r = request_body(HttpMethod::Get, "/a", std::string("secret"));
  ASSERT_FALSE(failure_of(r)) << describe(r);
  EXPECT_EQ(std::get<std::string>(r), R"({"ok": true})");
  const auto home = s.fake.requests();
  ASSERT_EQ(home.size(), 2u);
  EXPECT_EQ(home[0].authorization, "Bearer secret");
  EXPECT_EQ(home[1].authorization, "Bearer secret");
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_EQ(elsewhere.requests()[0].authorization, "");  // another origin never sees the token
}

TEST(AccountServiceRequests, AThirdRedirectIsAFailureNamingThePath) {
  Service s;
  // The path redirects to itself: the first request and two followed redirects make three
  // requests, and the third 302 is the one that fails.
  s.fake.answer("/api/servers", {{302, "", {{"Location", "/api/servers"}}}});
  auto r = request_body(HttpMethod::Get, "/api/servers", std::nullopt);
  ASSERT_TRUE(failure_of(r));
  EXPECT_EQ(failure_of(r)->kind, HttpFailure::Kind::RedirectLimit);
  EXPECT_EQ(failure_of(r)->description, "troppi redirect a partire da /api/servers");
  EXPECT_EQ(s.fake.requests().size(), 3u);
}

TEST(AccountServiceRequests, RefuseARedirectOffHttpsAndStatusesFromFourHundred) {
  core::EnvGuard env;
  env.set("QUARN_API_URL", "https://127.0.0.1:1");
  // An https base never sends a request to a plain http address.
  auto refused = request_body(HttpMethod::Get, "/x", std::nullopt);
  ASSERT_TRUE(failure_of(refused));
  EXPECT_EQ(failure_of(refused)->kind, HttpFailure::Kind::Exchange);

  // This sets the variable again within the same test, so request_body has to pick up the new base
  // URL rather than keep the earlier one.
  Service s;
  s.fake.answer("/gone", {{410, "{}"}});
  auto r = request_body(HttpMethod::Post, "/gone", std::nullopt);
  ASSERT_TRUE(failure_of(r));
  EXPECT_EQ(failure_of(r)->kind, HttpFailure::Kind::Status);
  EXPECT_EQ(failure_of(r)->status, 410);
  EXPECT_EQ(s.fake.requests()[0].method, "POST");
}

TEST(AccountServiceRequests, ReadABodyOfTenMebibytesAndNoMore) {
  Service s;
  s.fake.answer("/big", {{200, std::string(kMaxReplyBody, 'x')}});
  s.fake.answer("/bigger", {{200, std::string(kMaxReplyBody + 1, 'x')}});
  auto ok = request_body(HttpMethod::Get, "/big", std::nullopt);
  ASSERT_FALSE(failure_of(ok));
  EXPECT_EQ(std::get<std::string>(ok).size(), kMaxReplyBody);
  // One byte past the limit fails the whole exchange despite the 200 status; no truncated body is
  // returned.
  auto over = request_body(HttpMethod::Get, "/bigger", std::nullopt);
  ASSERT_TRUE(failure_of(over));
  EXPECT_EQ(failure_of(over)->kind, HttpFailure::Kind::Exchange);
}

}  // namespace
}  // namespace quarn::net
