/*
 * Checks how replies of the account service become outcomes, what ban requests look like on the
 * wire, and how account calls behave when the service fails or stalls or the pool is full. The
 * first two groups work on JSON text alone; the rest use a fake service or plain functions on a
 * BoundedPool. Two time limits matter there, the request's own and the caller's wait, and the
 * tests choose which one can run out first.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <future>

#include "fake_account_service.hpp"
#include "quarn/core/json/reader.hpp"
#include "quarn/core/json/writer.hpp"
#include "quarn/server/accounts.hpp"

namespace quarn::server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A service reply as the account client reads it.
core::json::Value reply(std::string_view text) {
  // Text that does not parse marks the test as failed but still yields an empty value, so the
  // caller can go on.
  auto v = core::json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(*v) : core::json::Value{};
}

// A request body as the service receives it.
json sent(const core::json::Value& body) { return json::parse(core::json::write_compact(body)); }

TEST(VerifyReply, ReadsEveryShapeOfTheServiceAnswer) {
  // The id comes back trimmed and the role is read without regard to blanks or case, while the
  // username keeps its blanks.
  auto verified = read_verify_reply(reply(R"({"valid":true,"userId":"  u7 ","username":" Al ","role":" ADMIN "})"));
  ASSERT_TRUE(verified.ok());
  const auto& v = std::get<verify::Verified>(*verified);
  EXPECT_EQ(v.user_id, "u7");
  EXPECT_EQ(v.username, " Al ");
  EXPECT_EQ(v.role, 2);

  auto blank_id = read_verify_reply(reply(R"({"valid":true,"userId":"   ","username":"x"})"));
  ASSERT_FALSE(blank_id.ok());
  // The reply is quoted compact, its keys in byte order.
  EXPECT_NE(blank_id.error().what().find(R"(token valido ma senza userId: {"userId":"   ","username":"x","valid":true})"),
            std::string::npos)
      << blank_id.error().what();
  // Both fields are unusable here, and the missing username is the one reported.
  auto no_name = read_verify_reply(reply(R"({"valid":true,"userId":"   "})"));
  EXPECT_NE(no_name.error().what().find("token valido ma senza username"), std::string::npos);

  struct SuspendedCase {
    const char* reply;
    std::optional<std::uint64_t> until;
    std::optional<std::string> reason;
  };
  // The banned flag is enough without "valid". An end that is negative or fractional and a reason
  // that is not a string are dropped; the suspension itself stands.
  for (const auto& c : std::vector<SuspendedCase>{
           {R"({"valid":false,"banned":true,"banExpires":100,"banReason":"spam"})", 100, "spam"},
           {R"({"banned":true,"banExpires":-5})", std::nullopt, std::nullopt},
           {R"({"banned":true,"banExpires":1.5,"banReason":3})", std::nullopt, std::nullopt},
       }) {
    auto r = read_verify_reply(reply(c.reply));
    ASSERT_TRUE(r.ok());
    const auto& s = std::get<verify::Suspended>(*r);
    EXPECT_EQ(s.until, c.until) << c.reply;
    EXPECT_EQ(s.reason, c.reason) << c.reply;
  }
  // Without a true "valid" or "banned" the token counts as expired, even when the reply is not an
  // object.
  for (const char* expired : {R"({"valid":false})", R"({"banned":false})", "{}", "[]", R"("valid")"}) {
    auto r = read_verify_reply(reply(expired));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(std::holds_alternative<verify::Expired>(*r)) << expired;
  }
}

TEST(BanReply, MessagesFollowTheServiceAnswer) {
  EXPECT_EQ(sent(ban_request_body("bob", std::nullopt, std::nullopt, "gm"))["days"], nullptr);
  EXPECT_EQ(sent(ban_request_body("bob", std::nullopt, std::nullopt, "gm"))["reason"], "");
  EXPECT_EQ(sent(ban_request_body("bob", 3.0, "x", "gm"))["days"], 3.0);
  // JSON has no NaN, so such a length is sent as null, just like a missing one.
  EXPECT_EQ(sent(ban_request_body("bob", NAN, "x", "gm"))["days"], nullptr);
  // The bytes the service has always received: keys in byte order, compact.
  EXPECT_EQ(core::json::write_compact(ban_request_body("bob", 3.0, "x\"y", "gm")),
            R"({"by":"gm","days":3.0,"reason":"x\"y","username":"bob"})");
  // nlohmann's default object keeps its keys sorted, so its dump gives the same byte order
  // whatever the order written here.
  EXPECT_EQ(core::json::write_compact(ban_request_body("bob", 0.5, std::nullopt, "gm")),
            json({{"username", "bob"}, {"days", 0.5}, {"reason", ""}, {"by", "gm"}}).dump());

  auto done = std::get<registry::Done>(read_ban_reply(reply(R"({"ok":true})"), "bob"));
  EXPECT_EQ(done.message, "bob sospeso definitivamente");
  // An end of 0 is still an end, so the answer names a date instead of a permanent ban. Only the
  // text before the date is compared.
  auto until = std::get<registry::Done>(read_ban_reply(reply(R"({"ok":true,"banExpires":0})"), "bob"));
  EXPECT_EQ(until.message.rfind("bob sospeso fino a ", 0), 0u);
  // An empty error text counts as none and gets the general refusal.
  auto refused = std::get<registry::Refused>(read_ban_reply(reply(R"({"ok":false,"error":""})"), "bob"));
  EXPECT_EQ(refused.text, "il registro ha rifiutato l'operazione");
  auto said = std::get<registry::Refused>(read_unban_reply(reply(R"({"error":"no"})"), "bob"));
  EXPECT_EQ(said.text, "no");
  // The name in the reply, "Bob", wins over the one passed in, "bob".
  auto unban = std::get<registry::Done>(read_unban_reply(reply(R"({"ok":true,"username":"Bob"})"), "bob"));
  EXPECT_EQ(unban.message, "Bob non è più sospeso (dovrà rifare l'accesso)");
}

TEST(AccountService, FailedStatusIsAnErrorNotAnExpiredToken) {
  testing::FakeAccountService service;
  // With status 200 this body would read as an expired token, so the test shows that the status is
  // judged before the body.
  service.answer({401, R"({"valid":false})"});
  AccountRegistry reg{service.base_url(), "k"};
  auto r = verify_account(reg, "tok");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().contexts().back(), "POST /api/players/verify");
  EXPECT_EQ(json::parse(service.last_body())["token"], "tok");

  service.answer({200, "not json"});
  auto bad = verify_account(reg, "tok");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().contexts().back(), "risposta non JSON");
}

TEST(AccountService, SilentServiceFailsOnTheRequestLimitBeforeTheWait) {
  testing::FakeAccountService service;
  service.answer({200, "{}", /*held=*/true});
  // The request may take 300 ms and the wait 2 s, so the request fails first and the error names
  // the HTTP call.
  AccountRegistry reg{service.base_url(), "k", 300ms};
  asio::io_context io;
  BoundedPool pool(2, 4);
  std::function<core::Result<VerifyOutcome>(Deadline)> call = [reg](Deadline d) { return verify_account(reg, "t", d); };
  auto fut = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<std::string> {
        auto r = co_await with_account_timeout<VerifyOutcome>(pool, "verifica", call, 2s);
        co_return r.ok() ? std::string("ok") : r.error().what();
      },
      asio::use_future);
  io.run();
  EXPECT_NE(fut.get().find("POST /api/players/verify"), std::string::npos);

  // A call that hangs outside the HTTP exchange is cut by the wait.
  std::promise<void> let_go;
  // std::function needs a copyable callable and a plain future can only be moved, hence the shared
  // one.
  std::function<core::Result<VerifyOutcome>(Deadline)> hang = [f = let_go.get_future().share()](Deadline) {
    f.wait();
    return core::Result<VerifyOutcome>(VerifyOutcome(verify::Expired{}));
  };
  // The first run ended for lack of work and left the context stopped; without a restart the next
  // run would return at once.
  io.restart();
  auto fut2 = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<std::string> {
        auto r = co_await with_account_timeout<VerifyOutcome>(pool, "verifica", hang, 50ms);
        co_return r.ok() ? std::string("ok") : r.error().what();
      },
      asio::use_future);
  io.run();
  EXPECT_EQ(fut2.get(), "verifica scaduta");
  // Releases the pool thread that still blocks in hang after its caller has given up.
  let_go.set_value();
  pool.stop();
}

// Runs one wait for an account call on `io` and returns its text.
std::string wait_for(asio::io_context& io, BoundedPool& pool, std::function<core::Result<VerifyOutcome>(Deadline)> call,
                     std::chrono::milliseconds limit) {
  io.restart();
  auto fut = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<std::string> {
        auto r = co_await with_account_timeout<VerifyOutcome>(pool, "verifica", call, limit);
        co_return r.ok() ? std::string("ok") : r.error().what();
      },
      asio::use_future);
  io.run();
  return fut.get();
}

TEST(AccountService, ACallThatOutlivesItsWaitGivesItsThreadBack) {
  testing::FakeAccountService service;
  service.answer({200, "{}", /*held=*/true});
  const AccountRegistry reg{service.base_url(), "k"};  // the call's own limit (10 s) is far away
  asio::io_context io;
  // With a single thread, a task posted later can run only once the account call has left it.
  BoundedPool pool(1, 4);
  std::function<core::Result<VerifyOutcome>(Deadline)> call = [reg](Deadline d) { return verify_account(reg, "t", d); };
  // Cut at the wait's end: by the wait itself or by the call's own time-out, whichever reports first.
  const auto text = wait_for(io, pool, call, 300ms);
  EXPECT_TRUE(text == "verifica scaduta" || text.find("timed out") != std::string::npos) << text;
  // The only thread is free again while the service still holds its answer.
  std::promise<int> answered_then;
  // The count is taken on the freed thread itself; 0 means the service had not answered by then,
  // so the answer did not free it.
  asio::post(pool.pool(), [&] { answered_then.set_value(service.answered()); });
  EXPECT_EQ(answered_then.get_future().get(), 0);

  // A call still waiting for a thread when its wait ends never starts.
  std::atomic<bool> started{false};
  std::promise<void> release;
  // Keeps the only thread busy, so that the next call stays queued for its whole wait of 100 ms.
  asio::post(pool.pool(), [f = release.get_future().share()] { f.wait(); });
  std::function<core::Result<VerifyOutcome>(Deadline)> late = [&started](Deadline) {
    started = true;
    return core::Result<VerifyOutcome>(VerifyOutcome(verify::Expired{}));
  };
  EXPECT_EQ(wait_for(io, pool, late, 100ms), "verifica scaduta");
  release.set_value();
  // The flag may be judged only after the join: before it, the late call could still have been
  // about to start.
  pool.pool().join();  // everything posted has run
  EXPECT_FALSE(started.load());
  EXPECT_EQ(pool.in_flight(), 0u);
}

TEST(AccountService, AFullPoolRefusesTheCall) {
  asio::io_context io;
  BoundedPool pool(1, 1);
  // This reservation takes the one place of the pool, so the call is turned away; after the reset
  // below the same call goes through.
  auto held = pool.reserve();
  ASSERT_TRUE(held.has_value());
  std::function<core::Result<VerifyOutcome>(Deadline)> call = [](Deadline) {
    return core::Result<VerifyOutcome>(VerifyOutcome(verify::Expired{}));
  };
  EXPECT_EQ(wait_for(io, pool, call, 1s), "verifica rifiutata: troppe richieste in corso");
  held.reset();
  EXPECT_EQ(wait_for(io, pool, call, 1s), "ok");
  pool.stop();
}

}  // namespace
}  // namespace quarn::server
