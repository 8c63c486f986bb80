/*
 * Tests the device sign-in, the stored token check and the account file. The network tests talk to
 * a local fake service that plays back prepared answers and records the requests; the file tests
 * work in a temporary config folder. A Service must exist before client code runs, since its
 * constructor points QUARN_API_URL at the fake. Results come back over the same channels the game
 * uses, and drain collects them.
 */
#include "net/account.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "env_guard.hpp"
#include "fake_account_service.hpp"
#include "settings/config_dir.hpp"
#include "test_dir.hpp"
#include "quarn/core/file_io.hpp"

namespace quarn::net {
namespace {

namespace fs = std::filesystem;
using Answer = testing::FakeAccountService::Answer;

// The whole chain of a channel's messages until its worker ends.
template <typename T>
std::vector<T> drain(typename update::Channel<T>::Receiver& rx, std::chrono::seconds limit = std::chrono::seconds(120)) {
  std::vector<T> out;
  const auto until = std::chrono::steady_clock::now() + limit;
  // Past the limit, drain returns whatever has arrived, so a caller sees missing messages as a
  // failed count.
  while (std::chrono::steady_clock::now() < until) {
    while (auto m = rx.try_recv()) out.push_back(std::move(*m));
    // Checked after the queue is emptied, so messages left by a worker that has already ended are
    // still collected.
    if (rx.closed()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return out;
}

// `fake` is declared first because the constructor needs its address, and it is destroyed last.
// The three extra slashes check that the base address is trimmed: the tests expect targets such as
// "/api/link/start" with a single slash.
struct Service {
  testing::FakeAccountService fake;
  core::EnvGuard env;
  Service() { env.set("QUARN_API_URL", fake.base_url() + "///"); }
};

// Runs the real sign-in on its own thread and returns its messages in order. The shared flag stays
// false throughout.
std::vector<SignInMsg> sign_in() {
  auto [tx, rx] = update::Channel<SignInMsg>::make();
  std::thread worker([tx = std::move(tx)]() mutable {
    run_device_sign_in(std::move(tx), std::make_shared<std::atomic<bool>>(false));
  });
  auto got = drain<SignInMsg>(rx);
  worker.join();
  return got;
}

// Runs the check on the test's own thread, so the verdict is already queued when drain starts.
// Exactly one is expected; the Unreachable fallback only lets the test go on after that
// expectation has failed.
Verdict verify(const std::string& token) {
  auto [tx, rx] = update::Channel<Verdict>::make();
  verify_token_thread(token, std::move(tx));
  auto got = drain<Verdict>(rx);
  EXPECT_EQ(got.size(), 1u);
  return got.empty() ? Verdict{Verdict::Unreachable{}} : got[0];
}

// The device code holds a space, a slash and a non-ASCII letter, all of which need encoding in a
// query: é is the two UTF-8 bytes C3 A9, hence "%C3%A9". The unknown member "extra" must be
// ignored, and poll_interval raises the interval of 0 to one second.
const char* kStart = R"({"deviceCode": "d c/é", "userCode": "ABCD-1234", "verifyUrl": "https://x.example/link", "pollIntervalSeconds": 0, "extra": 1})";

TEST(DeviceSignIn, RunsFromTheCodeToTheApprovedToken) {
  Service s;
  s.fake.answer("/api/link/start", {{200, kStart}});
  // The pending answer makes the client poll again without sending a message, so three requests
  // give only two messages. The approval has no username, which reads as empty.
  s.fake.answer("/api/link/poll", {{200, R"({"status": "pending"})"}, {200, R"({"status": "approved", "token": "tok-1"})"}});
  auto msgs = sign_in();
  ASSERT_EQ(msgs.size(), 2u);
  auto* started = std::get_if<SignInMsg::Started>(&msgs[0].value);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->user_code, "ABCD-1234");
  EXPECT_EQ(started->verify_url, "https://x.example/link");
  auto* approved = std::get_if<SignInMsg::Approved>(&msgs[1].value);
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->token, "tok-1");
  EXPECT_EQ(approved->username, "");
  const auto reqs = s.fake.requests();
  ASSERT_GE(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/link/start");
  // The device code travels percent-encoded, so it can never change the request.
  EXPECT_EQ(reqs[1].target, "/api/link/poll?device_code=d%20c%2F%C3%A9");
  // No token exists before the approval, so none of these requests may carry an authorization
  // header.
  for (const auto& r : reqs) EXPECT_EQ(r.authorization, "");
}

TEST(DeviceSignIn, EndsWithTheTextThePlayerReads) {
  struct Case {
    std::vector<Answer> start;
    std::vector<Answer> poll;
    std::string expected;  // "{}" is the base address
  };
  // The first four cases fail at the start request: an error status is quoted, a missing verifyUrl
  // or a fractional interval counts as no answer, and a redirect as one not understood. The last
  // three fail while polling, among them an approval without a token.
  const Case cases[] = {
      {{{503, "{}"}}, {}, "{} ha risposto 503: riprova fra poco"},
      {{{200, R"({"deviceCode": "d", "userCode": "u"})"}}, {}, "{} non risponde: controlla la connessione"},
      {{{200, R"({"deviceCode": "d", "userCode": "u", "verifyUrl": "v", "pollIntervalSeconds": 2.5})"}},
       {},
       "{} non risponde: controlla la connessione"},
      {{{302, "", {{"Location", "/api/link/start"}}}}, {}, "{} ha risposto qualcosa che non capisco"},
      {{{200, kStart}}, {{200, R"({"status": "denied"})"}}, "accesso rifiutato dal browser"},
      {{{200, kStart}}, {{200, R"({"status": "approved", "username": "u"})"}}, "risposta di accesso incompleta"},
      {{{200, kStart}}, {{200, R"({"status": "expired"})"}}, "richiesta scaduta, riprova"},
  };
  for (const Case& c : cases) {
    // A fresh service for each case, so answers and recorded requests do not carry over.
    Service s;
    s.fake.answer("/api/link/start", c.start);
    if (!c.poll.empty()) s.fake.answer("/api/link/poll", c.poll);
    auto msgs = sign_in();
    ASSERT_FALSE(msgs.empty());
    // The failure is looked for in the last message, because the polling cases send Started before
    // it.
    auto* failed = std::get_if<SignInMsg::Failed>(&msgs.back().value);
    ASSERT_TRUE(failed) << c.expected;
    // The format string is known only at run time; cases without "{}" ignore the address.
    EXPECT_EQ(failed->message, fmt::format(fmt::runtime(c.expected), s.fake.base_url()));
  }
}

// A missing interval gives 3 s; 0 is raised to 1 s, 45 cut to 30 s, and 7 kept.
TEST(DeviceSignIn, PollIntervalStaysWithinOneToThirtySeconds) {
  EXPECT_EQ(poll_interval(std::nullopt), std::chrono::seconds(3));
  EXPECT_EQ(poll_interval(0), std::chrono::seconds(1));
  EXPECT_EQ(poll_interval(45), std::chrono::seconds(30));
  EXPECT_EQ(poll_interval(7), std::chrono::seconds(7));
}

TEST(StoredTokenCheck, TellsValidRejectedAndUnreachableApart) {
  struct Case {
    Answer answer;
    std::size_t verdict;  // index in Verdict
    std::string username;
  };
  // Only 401 and 403 give the second verdict. A 404, a 500 or an unreadable body says nothing
  // about the token and gives the third. A null username is still valid and reads as empty.
  const Case cases[] = {
      {{200, R"({"username": "ada"})"}, 0, "ada"},
      {{200, R"({"username": null})"}, 0, ""},
      {{401, "{}"}, 1, ""},
      {{403, "{}"}, 1, ""},
      {{404, "{}"}, 2, ""},
      {{500, "{}"}, 2, ""},
      {{200, "not json"}, 2, ""},
  };
  for (const Case& c : cases) {
    Service s;
    s.fake.answer("/api/players/me", {c.answer});
    Verdict v = verify("secret-token");
    EXPECT_EQ(v.value.index(), c.verdict) << c.answer.status << " " << c.answer.body;
    if (auto* valid = std::get_if<Verdict::Valid>(&v.value)) {
      EXPECT_EQ(valid->username, c.username);
    }
    // One request per check, even after a 500: nothing is retried.
    ASSERT_EQ(s.fake.requests().size(), 1u);
    EXPECT_EQ(s.fake.requests()[0].authorization, "Bearer secret-token");
  }
}

TEST(AccountFile, IsWrittenInItsLayoutOwnerOnly) {
  core::TestDir dir;
  core::EnvGuard env;
  // Set before the account is saved, so the file lands in the temporary folder and not in the
  // user's own.
  env.set("XDG_CONFIG_HOME", dir.path().string());
  Account account;
  account.save({"tok \"x\"", "Ada"});
  const fs::path file = dir.path() / "quarn-game" / "account.json";
  // The exact text is compared: two-space indent, token first, quotes escaped, no line feed at the
  // end.
  EXPECT_EQ(core::read_text_file(file).value_or(""), "{\n  \"token\": \"tok \\\"x\\\"\",\n  \"username\": \"Ada\"\n}");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A file found readable by others is narrowed before it is rewritten.
  fs::permissions(file, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  // Reading alone narrows the file: the added read bits made it 0644, and it must be 0600 again
  // afterwards.
  EXPECT_EQ(read_account_file(dir.path() / "quarn-game"), (StoredAccount{"tok \"x\"", "Ada"}));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AccountFile, ReadsByTheRecordRules) {
  struct Case {
    const char* text;
    std::optional<StoredAccount> expected;
  };
  // Member order and unknown members do not matter, and a missing username is empty. A missing,
  // empty or repeated token, text after the object, or an array in its place gives no account.
  const Case cases[] = {
      {R"({"username": "u", "token": "t", "other": [1]})", StoredAccount{"t", "u"}},
      {R"({"token": "t"})", StoredAccount{"t", ""}},
      {R"({"username": "u"})", std::nullopt},
      {R"({"token": ""})", std::nullopt},
      {R"({"token": "t", "token": "u"})", std::nullopt},
      {R"({"token": "t"} x)", std::nullopt},
      {R"(["t", "u"])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_account_file(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace quarn::net
