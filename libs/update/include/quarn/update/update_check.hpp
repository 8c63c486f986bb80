#pragma once
// The release check: once per start, on the thread "quarn-update-check", ask
// the account service for the latest release of this platform and compare it
// with the running version. The frame only polls the result (receive_result);
// every failure leaves the status Unknown, so nothing waits for the service.
//
// Client wiring (UpdateCheckPlugin): insert UpdateStatus (Unknown) unless
// present; at start-up call spawn_update_check and keep the receiver as the
// resource UpdateChannel; every frame while it exists call receive_result and
// remove the resource when it answers false.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quarn/core/result.hpp"
#include "quarn/update/channel.hpp"
#include "quarn/update/http.hpp"

namespace quarn::update {

struct UpdateUnknown {
  bool operator==(const UpdateUnknown&) const = default;
};
struct UpdateUpToDate {
  bool operator==(const UpdateUpToDate&) const = default;
};
struct UpdateAvailable {
  std::string version;  // exactly as received
  std::optional<std::string> notes;
  std::optional<std::string> recipe;  // the recipe's address, for the update job
  bool operator==(const UpdateAvailable&) const = default;
};
using UpdateStatus = std::variant<UpdateUnknown, UpdateUpToDate, UpdateAvailable>;

// The reply of the release query; absent keys and nulls are none.
struct LatestResponse {
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> recipe;
};

// One JSON object; other keys ignored; a repeated key, a value that is neither a
// string nor null, or anything but white space after it is an error.
core::Result<LatestResponse> parse_latest_response(std::string_view body);

// Available when the reply's version (trimmed) ranks above the running one,
// UpToDate when not, Unknown without a version or when either does not parse.
UpdateStatus status_for(const LatestResponse& reply, std::string_view running);

// "{base}/api/release/latest?platform=linux-x86_64".
std::string latest_release_url(std::string_view base_url);

// The request chain (redirects followed by hand, https only, at most three
// requests) and the reply's parse. The error is what the debug log shows.
core::Result<LatestResponse> fetch_latest_release(std::string_view base_url, const HttpTrust& trust = {});

// The thread's body: fetch, compare, send exactly one status.
void check_latest_release(Channel<UpdateStatus>::Sender sender, std::string base_url, HttpTrust trust = {});

// Logs and returns nullopt when QUARN_NO_UPDATE_CHECK is set (any value) or the
// thread cannot start; otherwise the receiving end of the thread's one result.
std::optional<Channel<UpdateStatus>::Receiver> spawn_update_check(std::string base_url, HttpTrust trust = {});

// One poll: takes the result into `status` (and logs it) when it has come.
// False when the channel is done with (result taken, or thread gone).
bool receive_result(const Channel<UpdateStatus>::Receiver& rx, UpdateStatus& status);

}  // namespace quarn::update
