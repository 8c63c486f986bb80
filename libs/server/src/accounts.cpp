/*
 * Talks to an account registry over HTTP: it builds small JSON bodies, posts them with libcurl and
 * turns the replies into typed outcomes. Each operation runs through the same path: body, post_to,
 * http_post, JSON parse, then a read function for that operation. Two kinds of failure stay apart
 * on the way back: a call that did not work or made no sense is a core::Error, while a refusal or
 * a suspension is an ordinary outcome value. check_account_url stands beside this path and judges
 * a base URL without sending anything. No state is kept between calls; each request has a fresh
 * curl handle.
 */
#include "quarn/server/accounts.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <memory>

#include <asio/ip/address.hpp>
#include <curl/curl.h>
#include "quarn/core/json/reader.hpp"
#include "quarn/core/json/writer.hpp"
#include "quarn/protocol/admin.hpp"
#include "quarn/protocol/handshake.hpp"

namespace quarn::server {
namespace {

using core::json::Value;

// 1 MiB, 1048576 bytes; collect_body aborts the transfer when a reply would grow past it.
constexpr std::size_t kMaxReplyBytes = 1u << 20;

// The casts to unsigned char matter: std::isspace is undefined for a negative char, which a UTF-8
// byte can be. Text of white space alone gives an empty string.
std::string trim(std::string_view s) {
  auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && is_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Fractions, strings and values below zero all give nothing, so a caller treats them like a
// missing member.
std::optional<std::uint64_t> non_negative_integer(const Value& v) {
  if (v.type == core::json::Type::Unsigned) return v.u;
  if (v.type == core::json::Type::Negative && v.i >= 0) return static_cast<std::uint64_t>(v.i);  // "-0"
  return std::nullopt;
}

// The member's text, when it is one.
const std::string* string_member(const Value& obj, std::string_view key) {
  // The result points into obj, so it is good only while obj lives unchanged.
  const Value* v = obj.find(key);
  return v && v->is_string() ? &v->string : nullptr;
}

// Strict: only the JSON literal true counts. A missing member, 1 or "true" all read as false.
bool is_true(const Value& obj, std::string_view key) {
  const Value* v = obj.find(key);
  return v && v->type == core::json::Type::Bool && v->boolean;
}

// The reply as compact text with its keys in byte order, as logs quote it.
std::string dump(const Value& reply) {
  // canonicalize works in place, so it gets a copy and the caller's reply keeps its own order.
  Value sorted = reply;
  core::json::canonicalize(sorted);
  return core::json::write_compact(sorted);
}

// Prefers the registry's spelling of the name over what the staff member typed.
std::string reply_name(const Value& reply, const std::string& requested) {
  if (const std::string* name = string_member(reply, "username")) return *name;
  return requested;
}

// An error member that is missing, empty or not a string falls back to a fixed text, so the
// requester never gets a blank refusal.
RegistryOutcome refusal(const Value& reply) {
  if (const std::string* error = string_member(reply, "error"); error && !error->empty()) {
    return registry::Refused{*error};
  }
  return registry::Refused{"il registro ha rifiutato l'operazione"};
}

// libcurl calls this for each chunk of the body, and any return other than the chunk's size makes
// the transfer fail. With 1048000 bytes held, a chunk of 1000 would reach 1049000, over the cap,
// so it returns 0; a body of exactly 1048576 bytes still passes.
std::size_t collect_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* out = static_cast<std::string*>(user);
  const std::size_t bytes = size * n;
  if (out->size() + bytes > kMaxReplyBytes) return 0;  // abort: reply too large
  out->append(data, bytes);
  return bytes;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

core::Result<std::string> http_post(const AccountRegistry& reg, const std::string& url, const std::string& body,
                                    Deadline deadline) {
  // The registry's time-out, cut to what is left before the deadline.
  auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(reg.request_timeout);
  // Deadline::max() stands for no deadline and leaves the registry's time-out alone. Otherwise the
  // shorter one wins: a time-out of 5000 ms with 1200 ms left gives 1200.
  if (deadline != Deadline::max()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A spent deadline fails here, before a connection is tried. Less than a whole millisecond
    // left also counts as spent, because the cast truncates.
    if (left.count() <= 0) return core::Error("tempo scaduto prima della richiesta");
    limit = std::min(limit, left);
  }
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return core::Error("curl non disponibile");
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  const std::string auth = "authorization: Bearer " + reg.server_key;
  // curl_slist_append copies the string, but the list itself must outlive the transfer, hence the
  // owner outside this call.
  curl_slist* list = curl_slist_append(nullptr, auth.c_str());
  list = curl_slist_append(list, "content-type: application/json");
  headers.reset(list);
  std::string reply;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying, so body must stay alive until the transfer ends.
  // The explicit size on the next line spares it from measuring the text up to a zero byte.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "quarn-server/0.1.0");
  // A time-out of 0 means no limit to libcurl, so a registry time-out below one millisecond is
  // raised to 1.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, limit.count())));
  // Keeps libcurl from using signals for its time-outs, which do not work well with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A status of 400 or above becomes an error and its body is dropped, so the read functions see
  // only replies with a lower status.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  const CURLcode rc = curl_easy_perform(c);
  // The buffer holds the more precise message when libcurl wrote one; the generic text for the
  // code is the fallback.
  if (rc != CURLE_OK) return core::Error(errbuf[0] != 0 ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  return reply;
}

// The path is appended to the base URL as it is, with no slash added or removed.
core::Result<Value> post_to(const AccountRegistry& reg, const std::string& path, const Value& body, Deadline deadline) {
  auto reply = http_post(reg, reg.base_url + path, core::json::write_compact(body), deadline);
  if (!reply) return std::move(reply).error().context("POST " + path);
  auto parsed = core::json::parse(*reply);
  if (!parsed) return core::Error("risposta non valida").context("risposta non JSON");
  return std::move(*parsed);
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The URL's part, or empty when it has none.
std::string url_part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  // curl_url_get hands over a string of its own, which must be copied and then released with
  // curl_free.
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || out == nullptr) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

// No name is resolved: apart from localhost, only a literal address can pass. An IPv6 host comes
// in brackets, so "[::1]" is cut to "::1" before parsing.
bool is_loopback_host(std::string host) {
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::error_code ec;
  const auto a = asio::ip::make_address(host, ec);
  return !ec && a.is_loopback();
}

}  // namespace

core::Status check_account_url(const std::string& base_url) {
  auto refuse = [&](std::string_view why) {
    return core::Error::format("URL del registro account non accettato: {} ({})", base_url, why);
  };
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base_url.c_str(), 0) != CURLUE_OK) {
    return refuse("non è un URL");
  }
  std::string scheme = url_part(u.get(), CURLUPART_SCHEME);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string host = url_part(u.get(), CURLUPART_HOST);
  if (host.empty()) return refuse("manca l'host");
  if (scheme == "https") return core::ok();
  if (scheme == "http" && is_loopback_host(host)) return core::ok();
  // The service key would travel in the clear.
  return refuse("serve https://; http:// solo verso questa macchina");
}

// The order decides: valid is looked at before banned, and a reply with neither counts as expired.
// A valid reply without a username or a usable userId is an error, not an expired token, because
// the player cannot be identified.
core::Result<VerifyOutcome> read_verify_reply(const Value& reply) {
  if (is_true(reply, "valid")) {
    const std::string* username = string_member(reply, "username");
    if (!username) return core::Error::format("token valido ma senza username: {}", dump(reply));
    std::string user_id;
    if (const std::string* id = string_member(reply, "userId")) user_id = trim(*id);
    if (user_id.empty()) return core::Error::format("token valido ma senza userId: {}", dump(reply));
    std::uint8_t role = 0;
    // Without a role text the role stays 0.
    if (const std::string* r = string_member(reply, "role")) role = static_cast<std::uint8_t>(protocol::parse_role(*r));
    return VerifyOutcome(verify::Verified{std::move(user_id), *username, role});
  }
  if (is_true(reply, "banned")) {
    verify::Suspended s;
    if (const std::string* reason = string_member(reply, "banReason")) s.reason = *reason;
    // A missing or unusable banExpires leaves until empty, so the suspension has no known end.
    if (const Value* until = reply.find("banExpires")) s.until = non_negative_integer(*until);
    return VerifyOutcome(s);
  }
  return VerifyOutcome(verify::Expired{});
}

// Members in byte order of their keys, as the service has always received them.
Value ban_request_body(const std::string& username, std::optional<double> days, const std::optional<std::string>& reason,
                       const std::string& by) {
  Value body = Value::object();
  body.add("by", Value::from_string(by));
  // JSON has no NaN or infinity, so these are sent as null, just like an absent number of days.
  body.add("days", (days && std::isfinite(*days)) ? Value::from_double(*days) : Value::null());
  body.add("reason", Value::from_string(reason.value_or("")));
  body.add("username", Value::from_string(username));
  return body;
}

RegistryOutcome read_ban_reply(const Value& reply, const std::string& username) {
  if (!is_true(reply, "ok")) return refusal(reply);
  const std::string name = reply_name(reply, username);
  if (const Value* expires = reply.find("banExpires")) {
    // Only a usable expiry gives the dated text; null, a missing member or a fraction reads as a
    // ban without end.
    if (auto until = non_negative_integer(*expires)) {
      return registry::Done{fmt::format("{} sospeso fino a {}", name, protocol::format_unix_time(*until))};
    }
  }
  return registry::Done{fmt::format("{} sospeso definitivamente", name)};
}

RegistryOutcome read_unban_reply(const Value& reply, const std::string& username) {
  if (!is_true(reply, "ok")) return refusal(reply);
  return registry::Done{fmt::format("{} non è più sospeso (dovrà rifare l'accesso)", reply_name(reply, username))};
}

// The entry for callers outside this unit; post_to sits in the unnamed namespace.
core::Result<Value> post_json(const AccountRegistry& registry, const std::string& path, const Value& body,
                             Deadline deadline) {
  return post_to(registry, path, body, deadline);
}

core::Result<VerifyOutcome> verify_account(const AccountRegistry& registry, const std::string& token, Deadline deadline) {
  Value body = Value::object();
  body.add("token", Value::from_string(token));
  auto reply = post_to(registry, "/api/players/verify", body, deadline);
  if (!reply) return std::move(reply).error();
  return read_verify_reply(*reply);
}

// An error means the call itself failed. A refusal by the registry comes back as a successful
// result holding registry::Refused, so callers must look at both.
core::Result<RegistryOutcome> ban_on_account_service(const AccountRegistry& registry, const std::string& username,
                                                     std::optional<double> days,
                                                     const std::optional<std::string>& reason, const std::string& by,
                                                     Deadline deadline) {
  auto reply = post_json(registry, "/api/players/ban", ban_request_body(username, days, reason, by), deadline);
  if (!reply) return std::move(reply).error();
  return read_ban_reply(*reply, username);
}

core::Result<RegistryOutcome> unban_on_account_service(const AccountRegistry& registry, const std::string& username,
                                                       Deadline deadline) {
  Value body = Value::object();
  body.add("username", Value::from_string(username));
  auto reply = post_json(registry, "/api/players/unban", body, deadline);
  if (!reply) return std::move(reply).error();
  return read_unban_reply(*reply, username);
}

}  // namespace quarn::server
