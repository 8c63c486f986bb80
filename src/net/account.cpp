/*
 * Signs the player in by device link, keeps the resulting token in a file and asks the service
 * whether a stored token still holds. begin_sign_in gives a detached worker the sending end of a
 * channel and a stop flag; the worker fetches a code, reports it and polls until there is an
 * answer, a timeout or a stop. Workers never touch Account: what they learn travels through the
 * channel, and the frame side applies it. Service replies and the account file are read through
 * the same kind of field table.
 */
#include "net/account.hpp"

#include <thread>

#include "net/detached_thread.hpp"
#include "net/secret_file.hpp"
#include "settings/config_dir.hpp"
#include "shared/json_record.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/core/json/value.hpp"
#include "quarn/core/json/writer.hpp"
#include "quarn/core/log.hpp"

namespace quarn::net {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

auto logger() { return core::log("net::account"); }

struct StartReply {
  std::string device_code;
  std::string user_code;
  std::string verify_url;
  std::optional<std::uint64_t> poll_interval;
};

// The token is optional because only an approved reply needs one; run_device_sign_in checks for it
// then.
struct PollReply {
  std::string status;
  std::optional<std::string> token;
  std::optional<std::string> username;
};

struct MeReply {
  std::optional<std::string> username;
};

JsonStatus read_u64(const json::Value& v, std::uint64_t& out) { return read_uint(v, out, "u64"); }

core::Result<StartReply> read_start(std::string_view body) {
  StartReply r;
  // The readers write straight into r by reference, so a document that fails halfway leaves it
  // partly filled; the error is returned in its place.
  const JsonField fields[] = {
      {"deviceCode", [&](const json::Value& v) { return read_string(v, r.device_code); }, true},
      {"userCode", [&](const json::Value& v) { return read_string(v, r.user_code); }, true},
      {"verifyUrl", [&](const json::Value& v) { return read_string(v, r.verify_url); }, true},
      {"pollIntervalSeconds", optional_of(r.poll_interval, read_u64), false, true},
  };
  if (auto st = read_json_document(body, [&](const json::Value& v) { return read_object(v, fields, "struct Start"); });
      !st) {
    return std::move(st).error();
  }
  return r;
}

core::Result<PollReply> read_poll(std::string_view body) {
  PollReply r;
  const JsonField fields[] = {
      {"status", [&](const json::Value& v) { return read_string(v, r.status); }, true},
      {"token", optional_of(r.token, read_string), false, true},
      {"username", optional_of(r.username, read_string), false, true},
  };
  if (auto st = read_json_document(body, [&](const json::Value& v) { return read_object(v, fields, "struct Poll"); });
      !st) {
    return std::move(st).error();
  }
  return r;
}

core::Result<MeReply> read_me(std::string_view body) {
  MeReply r;
  const JsonField fields[] = {{"username", optional_of(r.username, read_string), false, true}};
  if (auto st = read_json_document(body, [&](const json::Value& v) { return read_object(v, fields, "struct Me"); });
      !st) {
    return std::move(st).error();
  }
  return r;
}

// Signals the worker without waiting for it. The worker holds its own share of the flag, so
// dropping ours here is fine while it still sleeps or waits for a reply. Relaxed order is enough
// because the flag guards no other data. A null flag means there is nothing to stop.
void stop_worker(Account& account) {
  if (account.cancel) {
    account.cancel->store(true, std::memory_order_relaxed);
    account.cancel.reset();
  }
}

}  // namespace

std::string account_file_text(const StoredAccount& account) {
  json::Value obj = json::Value::object();
  obj.add("token", json::Value::from_string(account.token));
  obj.add("username", json::Value::from_string(account.username));
  return json::write_pretty(obj);
}

std::optional<StoredAccount> parse_account_file(std::string_view text) {
  StoredAccount a;
  const JsonField fields[] = {
      {"token", [&](const json::Value& v) { return read_string(v, a.token); }, false, true},
      {"username", [&](const json::Value& v) { return read_string(v, a.username); }, false, true},
  };
  auto st = read_json_document(text, [&](const json::Value& v) { return read_object(v, fields, "struct StoredAccount"); });
  // An empty username is accepted, but without a token the record is useless.
  if (!st || a.token.empty()) return std::nullopt;
  return a;
}

std::optional<StoredAccount> read_account_file(const fs::path& dir) {
  const fs::path path = dir / kAccountFile;
  // Narrowed before the secret is read; a failure is logged and the read still goes ahead.
  if (auto st = restrict_to_owner(path); !st) logger()->warn("[account] {}", st.error().what());
  auto text = core::read_player_text_file(path);
  if (!text) return std::nullopt;
  return parse_account_file(*text);
}

void Account::save(const StoredAccount& account) const {
  const fs::path dir = app_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);  // a failure shows in the write
  // A failed write is only logged, so the account in memory stays usable for this run.
  if (auto st = write_secret_file(dir / kAccountFile, account_file_text(account)); !st) {
    logger()->warn("[account] salvataggio fallito: {}", st.error().what());
  }
}

void begin_sign_in(Account& account) {
  // Has to run before account.cancel is replaced below, or the earlier worker could no longer be
  // told to stop.
  stop_worker(account);
  // Each attempt gets a fresh flag: the earlier worker must go on seeing its own as set.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = update::Channel<SignInMsg>::make();
  if (!spawn_detached("quarn-account-login", [tx = std::move(tx), stop]() mutable {
        run_device_sign_in(std::move(tx), std::move(stop));
      })) {
    account.status.value = SignInStatus::Failed{"impossibile avviare l'accesso"};
    return;
  }
  account.status.value = SignInStatus::Requesting{};
  account.sign_in_rx = std::move(rx);
  account.cancel = std::move(stop);
}

void delete_account_file(Account& account) {
  std::error_code ec;
  // With an error code the call does not throw, so the account is forgotten in memory even when
  // there was no file.
  fs::remove(app_dir() / kAccountFile, ec);
  account.stored.reset();
  account.status.value = SignInStatus::Idle{};
  stop_worker(account);
  // Dropping the receiver keeps an approval already queued from signing the player back in.
  account.sign_in_rx.reset();
}

std::chrono::seconds poll_interval(std::optional<std::uint64_t> asked) {
  const std::uint64_t s = asked.value_or(3);
  // Clamped while still unsigned, so a huge request cannot overflow the signed seconds: 0 gives 1,
  // 45 gives 30, and no request gives 3.
  return std::chrono::seconds(s < 1 ? 1 : (s > 30 ? 30 : s));
}

std::string poll_path(std::string_view device_code) {
  std::string out = "/api/link/poll?device_code=";
  for (char ch : device_code) {
    // Bytes above 127 may be negative as char; unsigned, they format as two hex digits. For
    // example, "a/b+" becomes "a%2Fb%2B".
    const auto u = static_cast<unsigned char>(ch);
    const bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                            u == '-' || u == '.' || u == '_' || u == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

std::string service_failure_text(std::string_view base, const HttpFailure& failure) {
  // Only a Status failure carries an answer from the service, so only its text shows the status
  // number.
  switch (failure.kind) {
    case HttpFailure::Kind::Status: return fmt::format("{} ha risposto {}: riprova fra poco", base, failure.status);
    case HttpFailure::Kind::Exchange: return fmt::format("{} non risponde: controlla la connessione", base);
    case HttpFailure::Kind::RedirectLimit: return fmt::format("{} ha risposto qualcosa che non capisco", base);
  }
  return {};
}

// Blocks for the whole sign-in, so it belongs on its own thread. Unless it is stopped or the code
// cannot be delivered, it ends with exactly one final message, Approved or Failed.
void run_device_sign_in(update::Channel<SignInMsg>::Sender tx, StopFlag stop) {
  auto start = request_json<StartReply>(HttpMethod::Post, "/api/link/start", std::nullopt, read_start);
  if (auto* f = std::get_if<HttpFailure>(&start)) {
    logger()->warn("[account] {}", f->description);
    tx.send({SignInMsg::Failed{service_failure_text(api_base_url(), *f)}});
    return;
  }
  StartReply& reply = std::get<StartReply>(start);
  const auto interval = poll_interval(reply.poll_interval);
  // If the code cannot be delivered, nobody can approve it and polling would be pointless.
  if (!tx.send({SignInMsg::Started{reply.user_code, reply.verify_url}})) return;
  // Counted on the steady clock, so a change of the system time neither shortens nor extends it.
  // At 3 s between polls, the 300 s leave room for at most 100 of them.
  const auto deadline = std::chrono::steady_clock::now() + kSignInValidity;
  const std::string path = poll_path(reply.device_code);
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) {
      tx.send({SignInMsg::Failed{"richiesta scaduta, riprova"}});
      return;
    }
    // The pause comes before the first poll too, and the flag is read after it, so a stop made
    // during the sleep prevents the next request.
    std::this_thread::sleep_for(interval);
    if (stop->load(std::memory_order_relaxed)) return;
    auto poll = request_json<PollReply>(HttpMethod::Get, path, std::nullopt, read_poll);
    if (auto* f = std::get_if<HttpFailure>(&poll)) {
      logger()->debug("[account] poll fallito: {}", f->description);
      // A failed poll is not final: the loop goes back through the deadline and the pause, so a
      // short loss of connection costs only one attempt.
      continue;
    }
    PollReply& p = std::get<PollReply>(poll);
    if (p.status == "pending") continue;
    if (p.status == "approved") {
      if (!p.token) {
        tx.send({SignInMsg::Failed{"risposta di accesso incompleta"}});
      } else {
        tx.send({SignInMsg::Approved{std::move(*p.token), p.username.value_or("")}});
      }
      return;
    }
    if (p.status == "denied") {
      tx.send({SignInMsg::Failed{"accesso rifiutato dal browser"}});
      return;
    }
    // Any status not handled above ends the attempt as expired.
    tx.send({SignInMsg::Failed{"richiesta scaduta, riprova"}});
    return;
  }
}

void verify_token_thread(std::string token, update::Channel<Verdict>::Sender tx) {
  auto me = request_json<MeReply>(HttpMethod::Get, "/api/players/me", token, read_me);
  if (auto* r = std::get_if<MeReply>(&me)) {
    tx.send({Verdict::Valid{r->username.value_or("")}});
    return;
  }
  const HttpFailure& f = std::get<HttpFailure>(me);
  // Only 401 and 403 condemn the token. Anything else, such as a 500 or no reply at all, counts as
  // Unreachable, because a rejection makes receive_verification delete the stored account.
  if (f.kind == HttpFailure::Kind::Status && (f.status == 401 || f.status == 403)) {
    tx.send({Verdict::Rejected{}});
  } else {
    tx.send({Verdict::Unreachable{}});
  }
}

}  // namespace quarn::net
