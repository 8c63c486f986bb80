#pragma once
// Access to the account service (libcurl), shared by the sign-in, the stored
// token's check and the server list. Only worker threads call these, never
// the frame; nothing here keeps state between calls, so any thread may.
//
// Every request is sent without the agent following redirects: request_json
// follows at most two by hand. The chain stays on https, or on http when the
// configured base itself is http (a service on this machine in tests). The
// bearer token travels only to the base's own origin: a redirect elsewhere is
// followed without it. Each request has one 10-second time-out for the whole
// exchange, and a reply body is read up to 10 MiB.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quarn/core/result.hpp"
#include "quarn/update/http.hpp"

namespace quarn::net {

// The base address, its resolution of redirects, the client's version and user
// agent are the update check's (quarn/update), so both speak to the service alike.
using update::api_base_url;
using update::HttpReply;
using update::redirect_location;

inline constexpr std::chrono::milliseconds kRequestTimeout{10000};
inline constexpr std::size_t kMaxReplyBody = 10 * 1024 * 1024;
inline constexpr int kMaxRequests = 3;

enum class HttpMethod : std::uint8_t { Get, Post };

struct HttpFailure {
  enum class Kind : std::uint8_t {
    Status,         // the service answered 400 or above
    Exchange,       // no connection, time-out, TLS, a body over the cap or one that does not read
    RedirectLimit,  // still a redirect after three requests
  };
  Kind kind = Kind::Exchange;
  long status = 0;
  std::string description;  // for logs: never holds the token
};

// One request, redirects not followed. `bearer` is sent as "authorization: Bearer {}".
std::variant<HttpReply, HttpFailure> http_send(HttpMethod method, const std::string& url,
                                               const std::optional<std::string>& bearer);

// The service's name in the texts the player sees: the built-in base's host.
std::string service_name();

// "scheme://host[:port]" of an address: everything up to the first '/' after "://".
std::string url_origin(std::string_view url);

// The request chain: the base address followed by `path`, at most three
// requests, and the final reply's body given to `read`. A reader failure is an
// Exchange failure.
template <typename T>
using JsonReader = std::function<core::Result<T>(std::string_view body)>;

std::variant<std::string, HttpFailure> request_body(HttpMethod method, std::string_view path,
                                                    const std::optional<std::string>& bearer);

template <typename T>
std::variant<T, HttpFailure> request_json(HttpMethod method, std::string_view path,
                                          const std::optional<std::string>& bearer, const JsonReader<T>& read) {
  auto body = request_body(method, path, bearer);
  if (auto* f = std::get_if<HttpFailure>(&body)) return std::move(*f);
  auto record = read(std::get<std::string>(body));
  if (!record) return HttpFailure{HttpFailure::Kind::Exchange, 0, record.error().what()};
  return std::move(*record);
}

}  // namespace quarn::net
