/*
 * Follows an update check from the JSON reply, through the comparison with the running version, to
 * the status a background thread hands to its poller. The parsing and comparison tests work on
 * plain values, while the fetch and thread tests talk to a local fake service whose answers are
 * set per path and can be replaced between requests. The tests that depend on the environment
 * variable hold an EnvGuard while they change it.
 */
#include "quarn/update/update_check.hpp"

#include <gtest/gtest.h>

#include "env_guard.hpp"
#include "fake_update_service.hpp"
#include "quarn/update/version.hpp"
#include "wait_until.hpp"

namespace quarn::update {
namespace {

TEST(UpdateCheck, ReadsTheReleaseReply) {
  auto r = parse_latest_response(R"( {"version":"0.4.0","extra":[1,{"a":null}],"notes":null} )");
  ASSERT_TRUE(r.ok()) << r.error().what();
  EXPECT_EQ(r->version, "0.4.0");
  EXPECT_EQ(r->notes, std::nullopt);
  EXPECT_EQ(r->recipe, std::nullopt);
  // A reply without a version still parses; status_for is what turns the missing version into
  // UpdateUnknown.
  EXPECT_TRUE(parse_latest_response("{}").ok());
  // Refused in turn: a repeated field, two fields of the wrong type, text after the object, an
  // array, an empty body and an unclosed object.
  for (const char* bad : {R"({"version":"1","version":"2"})", R"({"version":4})", R"({"recipe":true})",
                          R"({"version":"1"} x)", "[]", "", "{"}) {
    EXPECT_FALSE(parse_latest_response(bad).ok()) << bad;
  }
}

TEST(UpdateCheck, ComparesWithTheRunningVersion) {
  struct Case {
    std::optional<std::string> version;
    UpdateStatus expected;
  };
  const Case cases[] = {
      {"0.3.6", UpdateUpToDate{}},
      {" 0.3.7 ", UpdateAvailable{" 0.3.7 ", "notes", "https://r"}},  // the stored text keeps its spaces
      {"0.3.6-rc.1", UpdateUpToDate{}},
      {"0.3.6+2", UpdateUpToDate{}},  // build metadata alone is no newer release
      {"0.3.5", UpdateUpToDate{}},
      {"1.0.0", UpdateAvailable{"1.0.0", "notes", "https://r"}},
      {"v0.4.0", UpdateUnknown{}},
      {std::nullopt, UpdateUnknown{}},
  };
  // Notes and recipe are passed in every case, yet they come back only inside UpdateAvailable.
  for (const Case& c : cases) {
    EXPECT_EQ(status_for({c.version, "notes", "https://r"}, "0.3.6"), c.expected) << c.version.value_or("(none)");
  }
  // Numbers compare as numbers: 10 is above 9, although the text "0.3.10" sorts before "0.3.9".
  EXPECT_EQ(status_for({"0.3.10", std::nullopt, std::nullopt}, "0.3.9"), (UpdateStatus{UpdateAvailable{"0.3.10", {}, {}}}));
  // An unreadable running version gives Unknown too, since there is nothing to compare the release
  // with.
  EXPECT_EQ(status_for({"0.4.0", std::nullopt, std::nullopt}, "not a version"), UpdateStatus{UpdateUnknown{}});
}

TEST(UpdateCheck, FollowsTwoRedirectsByHandAndNoMore) {
  testing::FakeUpdateService service;
  const std::string base = service.origin();
  // The first hop gives a bare path and the second a full URL, so both forms of redirect target
  // are resolved.
  service.answer("/api/release/latest", {302, "", "/hop1"});
  service.answer("/hop1", {302, "", base + "/hop2"});
  service.answer("/hop2", {200, R"({"version":"0.4.0"})", ""});
  auto r = fetch_latest_release(base, service.trust());
  ASSERT_TRUE(r.ok()) << r.error().what();
  EXPECT_EQ(r->version, "0.4.0");
  EXPECT_EQ(service.last_user_agent(), "quarn/" + std::string(kClientVersion));

  // Now /hop2 redirects as well, which makes a third redirect. It has to fail before /hop3 is
  // asked, and the error names the URL the chain started from, not the hop where it stopped.
  service.answer("/hop2", {302, "", "/hop3"});
  r = fetch_latest_release(base, service.trust());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().what(), "troppi redirect a partire da " + latest_release_url(base));
  EXPECT_EQ(service.requests("/hop3"), 0);

  service.answer("/api/release/latest", {404, "", ""});
  EXPECT_FALSE(fetch_latest_release(base, service.trust()).ok());
  service.answer("/api/release/latest", {200, std::string(10 * 1024 * 1024 + 1, ' '), ""});
  EXPECT_FALSE(fetch_latest_release(base, service.trust()).ok());
}

TEST(UpdateCheck, ThreadSendsOneStatusThatThePollTakes) {
  core::EnvGuard env;
  // The variable may be set in the environment running the tests, and then no check would start
  // and rx would be empty.
  env.unset("QUARN_NO_UPDATE_CHECK");
  testing::FakeUpdateService service;
  service.answer("/api/release/latest", {200, R"({"version":"0.4.0","recipe":"https://x/r.json"})", ""});
  auto rx = spawn_update_check(service.origin(), service.trust());
  ASSERT_TRUE(rx);
  UpdateStatus status = UpdateUnknown{};
  // receive_result returns true while polling should go on and false once it is over, so the wait
  // ends on false.
  ASSERT_TRUE(quarn::testing::wait_until([&] { return !receive_result(*rx, status); })) << "hung: no check result";
  EXPECT_EQ(status, (UpdateStatus{UpdateAvailable{"0.4.0", std::nullopt, "https://x/r.json"}}));

  // A failed check sends Unknown.
  service.answer("/api/release/latest", {500, "", ""});
  rx = spawn_update_check(service.origin(), service.trust());
  // Starts from a status other than the expected one, so the final comparison proves that Unknown
  // was really received.
  UpdateStatus after = UpdateUpToDate{};
  ASSERT_TRUE(quarn::testing::wait_until([&] { return !receive_result(*rx, after); })) << "hung: no check result";
  EXPECT_EQ(after, UpdateStatus{UpdateUnknown{}});
}

TEST(UpdateCheck, DisabledByTheVariableWhateverItsValue) {
  core::EnvGuard env;
  for (const char* value : {"0", "", "yes"}) {
    // The address is not a placeholder (see the next test), so the empty result here comes from
    // the variable.
    env.set("QUARN_NO_UPDATE_CHECK", value);
    EXPECT_FALSE(spawn_update_check("https://127.0.0.1:1")) << value;
  }
}

// A build without a real service address asks nothing of the placeholder.
TEST(UpdateCheck, SkippedForThePlaceholderService) {
  const std::pair<const char*, bool> cases[] = {
      {"https://api.quarn.example", true}, {"https://API.Quarn.Example.:443/x", true}, {"https://u@a.invalid", true},
      {"http://example", true},            {"https://example.com", false},             {"https://quarn.examples", false},
      {"https://127.0.0.1:1", false},      {"https://[::1]:8443", false},
  };
  // The host is judged without user name, port, path, letter case or final dot, and by its whole
  // last label: "quarn.examples" does not count as "example".
  for (const auto& [url, placeholder] : cases) EXPECT_EQ(is_placeholder_url(url), placeholder) << url;
  EXPECT_FALSE(spawn_update_check("https://api.quarn.example"));
}

TEST(UpdateCheck, PollSeesAThreadThatEndedWithoutAResult) {
  auto [tx, rx] = Channel<UpdateStatus>::make();
  UpdateStatus status = UpdateUpToDate{};
  // The sender is alive but has sent nothing: keep polling, with the status untouched.
  EXPECT_TRUE(receive_result(rx, status));
  { auto gone = std::move(tx); }
  // Destroying the sender ends the polling. The status keeps its earlier value, so a thread that
  // dies early cannot pass for a result.
  EXPECT_FALSE(receive_result(rx, status));
  EXPECT_EQ(status, UpdateStatus{UpdateUpToDate{}});
}

}  // namespace
}  // namespace quarn::update
