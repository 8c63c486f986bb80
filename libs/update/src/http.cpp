/*
 * Makes size-capped HTTPS GET requests through libcurl and works out the addresses around them. An
 * HttpAgent keeps one curl handle; each get resets it, points the callbacks at a Transfer on its
 * own stack and turns the outcome into a reply or an error. The callbacks collect the body and the
 * Location header. When redirects are not followed, a 3xx reply counts as a success, and
 * redirect_location derives the next address from it.
 */
#include "quarn/update/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "quarn/core/env.hpp"
#include "quarn/update/version.hpp"

namespace quarn::update {
namespace {

// curl_global_init has to come before other use of curl; call_once keeps that true when several
// threads create agents.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  HttpReply reply;
  std::uint64_t limit = 0;
  bool over_limit = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  // Checked before appending, so the body stays within limit: with 90 of 100 bytes held, a block
  // of 20 is refused whole.
  if (t->reply.body.size() + len > t->limit) {
    t->over_limit = true;
    return 0;  // aborts the transfer
  }
  t->reply.body.insert(t->reply.body.end(), data, data + len);
  return len;
}

// curl passes one header line per call, without a terminating null. Returning anything but len
// would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  // A new status line starts a new reply (after a redirect or an interim 1xx).
  if (line.starts_with("HTTP/")) t->reply.location.reset();
  constexpr std::string_view kName = "location:";
  if (line.size() >= kName.size() &&
      std::equal(kName.begin(), kName.end(), line.begin(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    std::string_view v = line.substr(kName.size());
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    t->reply.location = std::string(v);
  }
  return len;
}

}  // namespace

struct HttpAgent::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

bool is_https_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  return url.size() > kScheme.size() &&
         std::equal(kScheme.begin(), kScheme.end(), url.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

HttpAgent::HttpAgent(HttpOptions options) : options_(std::move(options)), handle_(std::make_unique<Handle>()) {
  init_curl_once();
  handle_->curl = curl_easy_init();
}
HttpAgent::HttpAgent(HttpAgent&&) noexcept = default;
HttpAgent& HttpAgent::operator=(HttpAgent&&) noexcept = default;
HttpAgent::~HttpAgent() = default;

core::Result<HttpReply> HttpAgent::get(const std::string& url, std::optional<std::uint64_t> body_limit) {
  last_over_limit_ = false;
  if (!is_https_url(url)) return core::Error::format("{}: solo indirizzi https sono ammessi", url);
  // A moved-from agent has no handle, and curl_easy_init may have failed; both end in the error
  // below.
  CURL* c = handle_ ? handle_->curl : nullptr;
  if (!c) return core::Error("libcurl non disponibile");
  // Clears the options, among them pointers into the previous call's stack, but keeps open
  // connections, so successive chunk requests can reuse them.
  curl_easy_reset(c);
  Transfer t;
  // body_limit can only lower the agent's own cap, not raise it.
  t.limit = std::min(options_.max_body, body_limit.value_or(options_.max_body));
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // is_https_url saw only the first address; this holds redirects to https as well.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxAgentRedirects);
  curl_easy_setopt(c, CURLOPT_USERAGENT, options_.user_agent.c_str());
  // The count is passed on as milliseconds and bounds the whole transfer, body included.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  // Keeps curl from using signals for its timeouts, which matters because updates run on a thread
  // of their own.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options_.trust.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options_.trust.ca_file->c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Refuse a declared length over the cap before any byte of it arrives.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.limit));
  const CURLcode rc = curl_easy_perform(c);
  // curl itself stops on a declared length over the cap; otherwise on_body stops the transfer,
  // which curl would report as a mere write error. Both cases get the same message and flag.
  if (t.over_limit || rc == CURLE_FILESIZE_EXCEEDED) {
    last_over_limit_ = true;
    return core::Error::format("risposta oltre {} byte", t.limit);
  }
  if (rc != CURLE_OK) {
    return core::Error(errbuf[0] != 0 ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.reply.status);
  if (t.reply.status >= 400) return core::Error::format("stato HTTP {}", t.reply.status);
  return std::move(t.reply);
}

HttpOptions client_http_options(const HttpTrust& trust) {
  HttpOptions o;
  o.user_agent = std::string(kClientUserAgent);
  o.timeout = std::chrono::seconds(10);
  o.trust = trust;
  return o;
}

HttpAgent http_agent(const HttpTrust& trust) { return HttpAgent(client_http_options(trust)); }

std::string api_base_url() {
  std::string base;
  auto env = core::env_string("QUARN_API_URL");
  // A value of nothing but white space counts as unset.
  if (env && env->find_first_not_of(" \t\r\n\f\v") != std::string::npos) {
    base = *env;
  } else {
    base = std::string(builtin_api_url());
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Reduces the address to its host and compares whole labels. "Cdn.Example.:8443/x" loses its path,
// port and final dot, becomes "cdn.example" and matches; "myexample" does not, because the
// character before the suffix is 'y' and not a dot.
bool is_placeholder_url(std::string_view url) {
  if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (const std::size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  // A bracketed IPv6 host contains colons itself, so it is left whole.
  if (!url.starts_with('[')) url = url.substr(0, url.find(':'));  // the port
  while (url.ends_with('.')) url.remove_suffix(1);
  std::string host(url);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::string_view tld : {"example", "invalid"}) {
    if (host == tld || (host.size() > tld.size() && host.ends_with(tld) && host[host.size() - tld.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> redirect_location(const HttpReply& reply, std::string_view request_url) {
  if (reply.status < 300 || reply.status > 399 || !reply.location) return std::nullopt;
  const std::string& loc = *reply.location;
  // A control character other than tab, or a non-ASCII byte, makes the reply count as no redirect.
  if (!std::all_of(loc.begin(), loc.end(), [](char ch) { return ch == '\t' || (ch >= ' ' && ch <= '~'); })) {
    return std::nullopt;
  }
  if (loc.starts_with("http://") || loc.starts_with("https://")) return loc;
  std::string_view origin = request_url;
  // Searching from scheme + 3 steps over the slashes of "://": after "https" the scheme ends at 5
  // and the search starts at 8. The next slash ends the origin.
  if (const std::size_t scheme = request_url.find("://"); scheme != std::string_view::npos) {
    if (const std::size_t slash = request_url.find('/', scheme + 3); slash != std::string_view::npos) {
      origin = request_url.substr(0, slash);
    }
  }
  if (loc.starts_with('/')) return std::string(origin) + loc;
  return std::string(origin) + "/" + loc;
}

}  // namespace quarn::update
