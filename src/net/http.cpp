/*
 * Performs HTTP exchanges with libcurl and walks redirect chains by hand. http_send makes one
 * request, its two callbacks filling a Collected with the body and the redirect target.
 * request_body calls it in a loop, checking the scheme and deciding about the token again before
 * each request. A redirect is thus an ordinary reply to http_send and a reason for another round
 * to request_body.
 */
#include "net/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "quarn/protocol/text.hpp"
#include "quarn/update/version.hpp"

namespace quarn::net {

namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What the callbacks gather during one transfer. `over_cap` records why on_body stopped, since
// libcurl reports that stop as a plain write error.
struct Collected {
  std::vector<std::uint8_t> body;
  std::optional<std::string> location;
  bool over_cap = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* c = static_cast<Collected*>(user);
  const std::size_t len = size * n;
  // Tested before the chunk is added, so the body never passes the cap: with 10,485,000 bytes
  // held, a chunk of 1,000 is refused whole, as the cap is 10,485,760. A body of exactly the cap
  // is accepted.
  if (c->body.size() + len > kMaxReplyBody) {
    c->over_cap = true;
    return 0;  // ends the transfer with a write error
  }
  c->body.insert(c->body.end(), data, data + len);
  return len;
}

// libcurl calls this once per header line, the status line included. The line need not end in a
// null, hence the view with its length. Returning anything but `len` would abort the transfer, so
// lines of no interest return it too.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* c = static_cast<Collected*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    c->location.reset();  // a new reply begins
    return len;
  }
  const auto colon = line.find(':');
  // The first Location of a reply wins. Header names are compared in lower case because HTTP
  // ignores their case.
  if (colon == std::string_view::npos || c->location) return len;
  if (protocol::ascii_lower(line.substr(0, colon)) != "location") return len;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  c->location = std::string(value);
  return len;
}

bool scheme_is(std::string_view url, std::string_view scheme) { return url.starts_with(scheme); }

}  // namespace

std::variant<HttpReply, HttpFailure> http_send(HttpMethod method, const std::string& url,
                                               const std::optional<std::string>& bearer) {
  static std::once_flag global_init;
  // Worker threads may arrive here together, and libcurl's global set-up must run once before its
  // handles are used.
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return HttpFailure{HttpFailure::Kind::Exchange, 0, "libcurl non disponibile"};
  CURL* c = curl.get();
  // libcurl keeps the pointer to this list, not a copy, so the list has to live until the transfer
  // is over.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  if (bearer) {
    const std::string auth = "authorization: Bearer " + *bearer;
    headers.reset(curl_slist_append(nullptr, auth.c_str()));
  }
  Collected got;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A 3xx reply comes back as it is, so that request_body can check the next address and withhold
  // the token.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, update::kClientUserAgent.data());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(kRequestTimeout.count()));
  // Keeps libcurl from using signals for its time-outs, which is needed with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Refuses a body whose announced length is over the cap; on_body counts what really arrives, for
  // replies that announce none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBody));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &got);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &got);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (method == HttpMethod::Post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    // The explicit zero size makes the POST body empty. Without POSTFIELDS libcurl would ask its
    // read callback for a body.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
  }
  const CURLcode rc = curl_easy_perform(c);
  // Comes before the general error test, which would otherwise report the stop made by on_body as
  // a write error.
  if (got.over_cap || rc == CURLE_FILESIZE_EXCEEDED) {
    return HttpFailure{HttpFailure::Kind::Exchange, 0,
                       fmt::format("risposta oltre {} byte", kMaxReplyBody)};
  }
  if (rc != CURLE_OK) {
    return HttpFailure{HttpFailure::Kind::Exchange, 0, errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc)};
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) return HttpFailure{HttpFailure::Kind::Status, status, fmt::format("stato HTTP {}", status)};
  return HttpReply{status, std::move(got.location), std::move(got.body)};
}

std::string url_origin(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  const auto slash = url.find('/', sep + 3);
  return std::string(url.substr(0, slash));
}

std::string service_name() {
  // Uses the built-in address, not the configured base, so the name shown stays the same when the
  // base is changed.
  const std::string origin = url_origin(update::builtin_api_url());
  const auto sep = origin.find("://");
  return sep == std::string::npos ? origin : origin.substr(sep + 3);
}

std::variant<std::string, HttpFailure> request_body(HttpMethod method, std::string_view path,
                                                    const std::optional<std::string>& bearer) {
  const std::string base = api_base_url();
  const std::string base_origin = url_origin(base);
  const bool plain_http_allowed = scheme_is(base, "http://");
  std::string url = base + std::string(path);
  // With kMaxRequests at 3, redirects answering requests 1 and 2 are followed; one answering
  // request 3 ends in RedirectLimit. The method stays the same along the chain.
  for (int request = 1;; ++request) {
    if (!scheme_is(url, "https://") && !(plain_http_allowed && scheme_is(url, "http://"))) {
      return HttpFailure{HttpFailure::Kind::Exchange, 0, fmt::format("indirizzo rifiutato (non https): {}", url)};
    }
    // The token goes only to the origin it was issued for.
    const bool same_origin = url_origin(url) == base_origin;
    auto sent = http_send(method, url, same_origin ? bearer : std::nullopt);
    if (auto* f = std::get_if<HttpFailure>(&sent)) return std::move(*f);
    HttpReply& reply = std::get<HttpReply>(sent);
    auto next = redirect_location(reply, url);
    if (!next) return std::string(reply.body.begin(), reply.body.end());
    if (request >= kMaxRequests) {
      return HttpFailure{HttpFailure::Kind::RedirectLimit, 0, fmt::format("troppi redirect a partire da {}", path)};
    }
    url = std::move(*next);
  }
}

}  // namespace quarn::net
