#pragma once
// The player's account with the account service: the device-link sign-in
// (the service hands out a short code and a page; the player approves it in a
// browser while a worker polls), the stored account file "account.json" and
// the check of a stored token at start-up.
//
// Account is a frame resource: only systems touch it. The workers
// ("quarn-account-login", "quarn-account-verify") do blocking HTTP on their own
// detached threads and report through channels that a system polls. The token is a secret:
// it is never logged, never shown, and stored readable by its owner alone.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "net/http.hpp"
#include "quarn/core/result.hpp"
#include "quarn/update/channel.hpp"

namespace quarn::net {

struct StoredAccount {
  std::string token;     // secret
  std::string username;  // may be empty
  bool operator==(const StoredAccount&) const = default;
};

struct PendingLink {
  std::string user_code;
  std::string verify_url;
  std::chrono::steady_clock::time_point since;  // when the frame took the start reply in
};

struct SignInStatus {
  struct Idle {};
  struct Requesting {};
  struct Waiting {
    std::shared_ptr<const PendingLink> link;
  };
  struct Failed {
    std::string message;
  };
  std::variant<Idle, Requesting, Waiting, Failed> value;
  std::size_t index() const { return value.index(); }
};

struct SignInMsg {
  struct Started {
    std::string user_code;
    std::string verify_url;
  };
  struct Approved {
    std::string token;
    std::string username;
  };
  struct Failed {
    std::string message;
  };
  std::variant<Started, Approved, Failed> value;
};

struct Verdict {
  struct Valid {
    std::string username;
  };
  struct Rejected {};
  struct Unreachable {};
  std::variant<Valid, Rejected, Unreachable> value;
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;

struct Account {
  std::optional<StoredAccount> stored;
  SignInStatus status;
  std::optional<update::Channel<SignInMsg>::Receiver> sign_in_rx;
  StopFlag cancel;
  bool verifying = false;
  bool offline = false;

  // Writes "account.json" (owner-only); "[account] salvataggio fallito: {}" on failure.
  void save(const StoredAccount& account) const;
};

inline constexpr std::string_view kAccountFile = "account.json";
inline constexpr std::chrono::seconds kSignInValidity{300};

// The file's text: {"token": …, "username": …}, pretty, no final line break.
std::string account_file_text(const StoredAccount& account);
// The stored account from the file's text; none for unusable text or an empty token.
std::optional<StoredAccount> parse_account_file(std::string_view text);
// Reads "account.json" in `dir` (narrowing a file readable by others); none when missing or unusable.
std::optional<StoredAccount> read_account_file(const std::filesystem::path& dir);

// Starts a new sign-in, stopping the one under way.
void begin_sign_in(Account& account);
// Deletes the file, forgets the account and stops a sign-in under way.
void delete_account_file(Account& account);

// The workers' bodies.
void run_device_sign_in(update::Channel<SignInMsg>::Sender tx, StopFlag stop);
void verify_token_thread(std::string token, update::Channel<Verdict>::Sender tx);

// What the player reads when the start request failed.
std::string service_failure_text(std::string_view base, const HttpFailure& failure);

// The poll interval the service asked for, within 1..30 s (3 s when none).
std::chrono::seconds poll_interval(std::optional<std::uint64_t> asked);

// "/api/link/poll?device_code={}" with the code percent-encoded.
std::string poll_path(std::string_view device_code);

}  // namespace quarn::net
