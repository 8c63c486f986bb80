#pragma once
// The join handshake: the server's Challenge, the client's signed Hello and
// the server's HandshakeReply, with the admission rules, the rejection texts
// and the small text helpers that connection logs share.
//
// Exchange on the one stream: server → Challenge {version, 32 random bytes};
// client → Hello (signature over the 32 nonce bytes only); server →
// HandshakeReply. After Welcome both sides speak ClientMsg / ServerMsg.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/core/serial/codec.hpp"
#include "quarn/protocol/types.hpp"

namespace quarn::protocol {

inline constexpr std::uint32_t PROTOCOL_VERSION = 10;

using Nonce = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

struct Challenge {
  std::uint32_t protocol_version = PROTOCOL_VERSION;
  Nonce nonce{};
  bool operator==(const Challenge&) const = default;
  template <typename Ar>
  void serialize(Ar& ar) {
    ar(protocol_version, nonce);
  }
};

struct Hello {
  std::uint32_t protocol_version = PROTOCOL_VERSION;
  PlayerId public_key{};
  std::string name;
  Signature signature{};
  std::optional<std::string> password;
  bool spectator = false;
  std::optional<std::string> token;
  bool operator==(const Hello&) const = default;
  template <typename Ar>
  void serialize(Ar& ar) {
    ar(protocol_version, public_key, name, signature, password, spectator, token);
  }
};

enum class Role : std::uint8_t { User, Gm, Admin, Superadmin };

// "user", "gm", "admin", "superadmin".
std::string_view role_name(Role r);

struct Welcome {
  PlayerId player{};
  std::uint64_t world_seed = 0;
  std::uint32_t max_players = 0;
  std::uint32_t min_players = 0;
  std::uint32_t setting_a = 0;
  std::uint32_t setting_b = 0;
  double time_scale = 0.0;
  bool has_password = false;
  bool late_join = false;
  Role role = Role::User;
  bool operator==(const Welcome&) const = default;
  template <typename Ar>
  void serialize(Ar& ar) {
    ar(player, world_seed, max_players, min_players, setting_a, setting_b, time_scale, has_password, late_join,
       role);
  }
};

struct RejectReason {
  struct VersionMismatch {
    std::uint32_t server_version;
    bool operator==(const VersionMismatch&) const = default;
    template <typename Ar>
    void serialize(Ar& ar) {
      ar(server_version);
    }
  };
  struct BadSignature : core::serial::Unit {};
  struct WrongPassword : core::serial::Unit {};
  struct ServerFull : core::serial::Unit {};
  struct GameAlreadyStarted : core::serial::Unit {};
  struct SignInRequired : core::serial::Unit {};
  struct SessionExpired : core::serial::Unit {};
  struct VerifyUnavailable : core::serial::Unit {};
  struct Suspended {
    std::optional<std::string> reason;
    std::optional<std::uint64_t> until;
    bool operator==(const Suspended&) const = default;
    template <typename Ar>
    void serialize(Ar& ar) {
      ar(reason, until);
    }
  };
  struct Maintenance : core::serial::Unit {};

  std::variant<VersionMismatch, BadSignature, WrongPassword, ServerFull, GameAlreadyStarted, SignInRequired,
               SessionExpired, VerifyUnavailable, Suspended, Maintenance>
      value;

  RejectReason() = default;
  template <typename T>
    requires std::is_constructible_v<decltype(value), T&&> && (!std::is_same_v<std::remove_cvref_t<T>, RejectReason>)
  RejectReason(T&& v) : value(std::forward<T>(v)) {}  // NOLINT(implicit)
  bool operator==(const RejectReason&) const = default;
  template <typename Ar>
  void serialize(Ar& ar) {
    ar(value);
  }
};

struct HandshakeReply {
  using Rejected = RejectReason;
  std::variant<Welcome, RejectReason> value;

  HandshakeReply() = default;
  template <typename T>
    requires std::is_constructible_v<decltype(value), T&&> &&
             (!std::is_same_v<std::remove_cvref_t<T>, HandshakeReply>)
  HandshakeReply(T&& v) : value(std::forward<T>(v)) {}  // NOLINT(implicit)
  bool operator==(const HandshakeReply&) const = default;
  template <typename Ar>
  void serialize(Ar& ar) {
    ar(value);
  }
};

// What the client shows the player for a rejection.
std::string reject_reason_text(const RejectReason& reason);

// Framed encoding of a reply, ready for the stream.
std::vector<std::uint8_t> encode_handshake_reply(const HandshakeReply& reply);

// First four bytes of the id as eight lower-case hex digits.
std::string short_identity_hex(const PlayerId& id);

// "YYYY-MM-DD hh:mm UTC" of the proleptic Gregorian calendar.
std::string format_unix_time(std::uint64_t seconds);

// The player's Ed25519 identity: a 32-byte seed and the key pair made from it.
class Identity {
 public:
  static Identity generate();
  static Identity from_seed(const std::array<std::uint8_t, 32>& seed);

  const std::array<std::uint8_t, 32>& seed() const { return seed_; }
  const PlayerId& public_key() const { return public_key_; }
  Signature sign(std::span<const std::uint8_t> message) const;

 private:
  std::array<std::uint8_t, 32> seed_{};
  PlayerId public_key_{};
  std::array<std::uint8_t, 64> secret_{};
};

// Whether the key is a valid Ed25519 key and the signature verifies over exactly
// the message.
bool verify_signature(const PlayerId& public_key, std::span<const std::uint8_t> message, const Signature& sig);

// Fresh random bytes from the operating system for a Challenge.
Nonce fresh_nonce();

// The client's answer to a Challenge, signed over its nonce.
Hello make_hello(const Identity& identity, const Challenge& challenge, std::string name,
                 std::optional<std::string> password, bool spectator, std::optional<std::string> token);

// BLAKE3 key-derivation context of account player ids (35 bytes).
inline constexpr std::string_view kPlayerIdContext = "quarn 2026-01-15 account player ids";
// The player id of an account: BLAKE3 derive-key of its user id.
PlayerId derive_player_id(std::string_view user_id);

// What the account service said about a Hello's token.
struct AccountVerdict {
  struct Accepted {
    std::string user_id;
    std::string username;
    Role role = Role::User;
  };
  struct Refused {};
  struct Unavailable {};  // unreachable, failed, or no answer in time
  struct Suspended {
    std::optional<std::string> reason;
    std::optional<std::uint64_t> until;
  };
  std::variant<Accepted, Refused, Unavailable, Suspended> value;
};

// The server's admission of a Hello, in two steps so that nothing costly is
// spent on a Hello that a cheap check refuses.
//
// First the checks that need only the Hello and this connection's nonce: a
// server with the account registry wants a token, the protocol version must
// match, and without the registry the key must be valid and the signature
// must verify over exactly the 32 nonce bytes.
std::optional<RejectReason> precheck_hello(const Hello& hello, const Nonce& nonce, bool account_registry);

// Then, with the password checked (slow: its verifier is a memory-hard hash)
// and the account service asked, what the world says. The caller fills it
// under the world's lock.
struct AdmissionContext {
  bool account_registry = false;
  // The service's verdict; none when it was not asked (the password was refused first).
  std::optional<AccountVerdict> account;
  bool password_required = false;
  bool password_ok = false;  // the offered password matched the server's
  std::optional<PlayerId> owner;  // the world's first admitted player
  // Whether an ownerless world takes its first player as owner: not a world
  // loaded from a save, whose owner was lost with its roster.
  bool ownership_open = true;
  bool maintenance = false;
  std::function<bool(const PlayerId&)> known_player;  // a session or a world presence
  std::uint32_t connected_players = 0;
  std::uint32_t max_players = 0;
  bool game_started = false;
  bool late_join = false;
};

struct Admission {
  PlayerId player{};
  Role role = Role::User;
  std::string name;  // the account's username, or the name the client sent (not yet sanitised)
  // An ownerless world gets this player as its owner (a non-spectator without an account).
  bool becomes_owner = false;
};

// Password, account verdict, maintenance, capacity and late join, in that
// order, for a Hello that passed precheck_hello.
std::variant<Admission, RejectReason> decide_hello(const Hello& hello, const AdmissionContext& ctx);

}  // namespace quarn::protocol

namespace quarn::core::serial {
template <>
inline constexpr std::uint32_t kEnumCount<protocol::Role> = 4;
}  // namespace quarn::core::serial
