#pragma once
// Administration commands: the record that ClientMsg::Admin carries, the help
// table of the typed commands with their minimum roles, and the grammar that
// turns a typed line ("/ban bob 7d spam") into a command or a usage text.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn/core/serial/codec.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/protocol/kinds.hpp"
#include "quarn/protocol/types.hpp"

namespace quarn::protocol {

struct AdminCommand {
  struct Ban {
    std::string username;
    std::optional<double> days;
    std::optional<std::string> reason;
    bool operator==(const Ban&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(username, days, reason); }
  };
  struct Unban {
    std::string username;
    bool operator==(const Unban&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(username); }
  };
  struct Kick {
    std::string username;
    std::optional<std::string> reason;
    bool operator==(const Kick&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(username, reason); }
  };
  struct Mute {
    std::string username;
    std::optional<double> minutes;
    bool operator==(const Mute&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(username, minutes); }
  };
  struct Unmute {
    std::string username;
    bool operator==(const Unmute&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(username); }
  };
  struct Players : core::serial::Unit {};
  struct Whois {
    std::string username;
    bool operator==(const Whois&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(username); }
  };
  struct Tp {
    std::string username;
    bool operator==(const Tp&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(username); }
  };
  struct Announce {
    std::string text;
    bool operator==(const Announce&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(text); }
  };
  struct Weather {
    Vec3d at{0.0};
    std::optional<float> rain;
    bool operator==(const Weather&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(at, rain); }
  };
  struct Give {
    Resource resource = Resource::Clay;
    std::uint32_t amount = 0;
    std::optional<std::string> username;
    bool operator==(const Give&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(resource, amount, username); }
  };
  struct Freeze {
    bool on = true;
    bool operator==(const Freeze&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(on); }
  };
  struct Spawn {
    UnitKind kind = UnitKind::Villager;
    Vec3d at{0.0};
    std::uint32_t count = 0;
    bool operator==(const Spawn&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(kind, at, count); }
  };
  struct Clock {
    std::optional<double> game_time;
    std::optional<double> speed;
    bool operator==(const Clock&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(game_time, speed); }
  };
  struct Balance {
    std::string patch;
    std::optional<double> duration;
    bool operator==(const Balance&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(patch, duration); }
  };
  struct Maintenance {
    bool on = false;
    bool operator==(const Maintenance&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(on); }
  };
  struct Save : core::serial::Unit {};
  struct ServerStats : core::serial::Unit {};
  struct Reboot {
    std::uint64_t delay_secs = 60;
    std::optional<std::string> reason;
    bool operator==(const Reboot&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(delay_secs, reason); }
  };
  struct Shutdown {
    std::uint64_t delay_secs = 60;
    std::optional<std::string> reason;
    bool operator==(const Shutdown&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(delay_secs, reason); }
  };

  std::variant<Ban, Unban, Kick, Mute, Unmute, Players, Whois, Tp, Announce, Weather, Give, Freeze, Spawn, Clock,
               Balance, Maintenance, Save, ServerStats, Reboot, Shutdown>
      value;

  AdminCommand() = default;
  template <typename T>
    requires std::is_constructible_v<decltype(value), T&&> && (!std::is_same_v<std::remove_cvref_t<T>, AdminCommand>)
  AdminCommand(T&& v) : value(std::forward<T>(v)) {}  // NOLINT(implicit)
  bool operator==(const AdminCommand&) const = default;
  template <typename Ar> void serialize(Ar& ar) { ar(value); }

  // gm for indices 0–12, admin for 13–19.
  Role minimum_role() const { return value.index() <= 12 ? Role::Gm : Role::Admin; }
};

struct CommandHelp {
  std::string_view usage;
  std::string_view description;
  Role minimum_role;
};

extern const std::array<CommandHelp, 17> ADMIN_HELP;

// The row whose command word (the usage up to its first blank) equals `word`.
const CommandHelp* find_admin_help(std::string_view word);

struct NotAdminCommand {
  bool operator==(const NotAdminCommand&) const = default;
};
// A command to send, a text to show the player, or a line for the console's
// own rules.
using AdminParse = std::variant<NotAdminCommand, AdminCommand, std::string>;

AdminParse parse_admin_command(std::string_view line);

// "90", "1.5h", "30m", "2d", "1w" → seconds; none for text that is no
// positive finite number.
std::optional<double> parse_duration(std::string_view text);

// Tokens k, k+1, … joined with one blank and trimmed; none when empty.
std::optional<std::string> join_tail(std::span<const std::string_view> tokens, std::size_t k);

// "superadmin", "admin", "gm" (trimmed, any ASCII case); anything else user.
Role parse_role(std::string_view text);

}  // namespace quarn::protocol
