/*
 * Each record names its fields once, in a serialize template that hands them to the archive it is
 * given, so one list can serve writing and reading alike. HandshakeReply nests two variants: it
 * holds either a Welcome or a RejectReason, which in turn holds one of the reject structs. The
 * type held is itself the reason, so only VersionMismatch and Suspended carry data.
 */
#pragma once
// The handshake records as they travel: Challenge (server), Hello (client),
// HandshakeReply (server).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/core/serial/codec.hpp"
#include "quarn/server/identity.hpp"

namespace quarn::server {

inline constexpr std::uint32_t PROTOCOL_VERSION = 10;

struct Hello {
  // Starts at 0, not at PROTOCOL_VERSION, so whoever builds a Hello has to set it.
  std::uint32_t protocol_version = 0;
  std::array<std::uint8_t, 32> public_key{};
  std::string name;
  std::array<std::uint8_t, 64> signature{};
  std::optional<std::string> password;
  bool spectator = false;
  std::optional<std::string> token;

  template <typename Ar>
  void serialize(Ar& ar) {
    // The archive sees the fields in this order, whatever the order of declaration; both ends must
    // agree on it, so a change here changes the format.
    ar(protocol_version, public_key, name, signature, password, spectator, token);
  }
};

struct Welcome {
  PlayerId player_id{};
  std::uint64_t world_seed = 0;
  std::uint32_t max_players = 0;
  std::uint32_t players_to_start = 0;
  std::uint32_t start_day = 0;
  std::uint32_t start_month = 0;
  double time_rate = 0.0;
  bool has_password = false;
  bool late_join = false;
  std::uint32_t role = 0;

  template <typename Ar>
  void serialize(Ar& ar) {
    // A field declared above but left out of this list still compiles, and keeps its default at
    // the receiver.
    ar(player_id, world_seed, max_players, players_to_start, start_day, start_month, time_rate, has_password, late_join,
       role);
  }
};

namespace reject {
struct VersionMismatch {
  // A default-built refusal already carries this build's version, 10.
  std::uint32_t server = PROTOCOL_VERSION;
  template <typename Ar>
  void serialize(Ar& ar) { ar(server); }
};
// Without fields there is nothing to pass on, but the empty serialize lets generic archive code
// treat this alternative like the others.
struct BadSignature { template <typename Ar> void serialize(Ar&) {} };
struct WrongPassword { template <typename Ar> void serialize(Ar&) {} };
struct ServerFull { template <typename Ar> void serialize(Ar&) {} };
struct GameAlreadyStarted { template <typename Ar> void serialize(Ar&) {} };
struct SignInRequired { template <typename Ar> void serialize(Ar&) {} };
struct SessionExpired { template <typename Ar> void serialize(Ar&) {} };
struct VerifyUnavailable { template <typename Ar> void serialize(Ar&) {} };
struct Suspended {
  // Either field can be absent independently of the other.
  std::optional<std::string> reason;
  std::optional<std::uint64_t> until;
  template <typename Ar>
  void serialize(Ar& ar) { ar(reason, until); }
};
struct Maintenance { template <typename Ar> void serialize(Ar&) {} };
}  // namespace reject

using RejectReason =
    std::variant<reject::VersionMismatch, reject::BadSignature, reject::WrongPassword, reject::ServerFull,
                 reject::GameAlreadyStarted, reject::SignInRequired, reject::SessionExpired, reject::VerifyUnavailable,
                 reject::Suspended, reject::Maintenance>;

using HandshakeReply = std::variant<Welcome, RejectReason>;

std::string reject_text(const RejectReason& reason);

// The Challenge body: the version as a varint (0x0A), then the nonce.
std::vector<std::uint8_t> challenge_body(const std::array<std::uint8_t, 32>& nonce);

}  // namespace quarn::server
