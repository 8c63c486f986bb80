#pragma once
// HTTPS requests for the update check and the updater (libcurl). Only https://
// addresses are requested, redirects included; server certificates are
// verified; every request has a time limit for the whole exchange and a cap on
// the reply body, so a slow or hostile server costs bounded time and memory.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/result.hpp"

namespace quarn::update {

// Extra certificates to trust besides the system's (tests on loopback).
struct HttpTrust {
  std::optional<std::filesystem::path> ca_file;
};

struct HttpOptions {
  std::string user_agent;
  std::chrono::milliseconds timeout{10'000};
  // Redirects followed by the agent itself (https only, at most kMaxAgentRedirects).
  bool follow_redirects = true;
  std::uint64_t max_body = 10 * 1024 * 1024;
  HttpTrust trust;
};
inline constexpr long kMaxAgentRedirects = 5;

struct HttpReply {
  long status = 0;
  std::optional<std::string> location;  // the "location" header, raw
  std::vector<std::uint8_t> body;
};

// True for an absolute https:// address.
bool is_https_url(std::string_view url);

// One agent keeps its connection between requests; use it from one thread.
class HttpAgent {
 public:
  explicit HttpAgent(HttpOptions options);
  HttpAgent(HttpAgent&&) noexcept;
  HttpAgent& operator=(HttpAgent&&) noexcept;
  ~HttpAgent();

  // A GET. A status of 400 or more, a body over `max_body` (or over `body_limit`
  // when given), a time-out, a refused address or no connection is an error;
  // its text does not repeat the address (callers add it where it helps).
  core::Result<HttpReply> get(const std::string& url, std::optional<std::uint64_t> body_limit = std::nullopt);
  const HttpOptions& options() const { return options_; }
  // True when the last get failed because the body passed its limit.
  bool last_over_limit() const { return last_over_limit_; }

 private:
  struct Handle;
  HttpOptions options_;
  std::unique_ptr<Handle> handle_;
  bool last_over_limit_ = false;
};

// The client's standard settings: user agent "quarn/<version>", 10 s a request.
HttpOptions client_http_options(const HttpTrust& trust = {});
HttpAgent http_agent(const HttpTrust& trust = {});

// QUARN_API_URL when it holds more than white space, else the built-in base;
// trailing '/' removed.
std::string api_base_url();

// True when the address names a host under a top-level domain reserved never to
// resolve (".example", ".invalid"): the built-in placeholder of a build made
// without a real service address.
bool is_placeholder_url(std::string_view url);

// The next address of a redirect reply (status 300-399 with a printable ASCII
// "location"), resolved against the request's origin; nullopt otherwise.
std::optional<std::string> redirect_location(const HttpReply& reply, std::string_view request_url);

}  // namespace quarn::update
