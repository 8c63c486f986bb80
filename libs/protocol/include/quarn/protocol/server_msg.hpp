/*
 * Declares the records the server sends, the variant that joins them, and the functions that turn
 * a message into bytes and back. Each struct hands its fields to an archive through serialize, so
 * the argument order there is part of the protocol. World data comes in families: units, for
 * instance, have a fieldless reset marker, a list of full records and a list of ids that are gone.
 * The two wrappers around a variant convert implicitly from its alternatives, so a Pong can be
 * passed where a ServerMsg is expected.
 */
#pragma once
// Everything the server sends after the handshake: one ServerMsg per frame,
// its tag the variant index (0–35). The client decodes each frame with
// decode_server_message; one that does not decode is logged and dropped.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/core/serial/codec.hpp"
#include "quarn/protocol/chat.hpp"
#include "quarn/protocol/kinds.hpp"
#include "quarn/protocol/records.hpp"
#include "quarn/protocol/types.hpp"

namespace quarn::protocol {

// Has no id of its own: the owner is the key, which is why TerritoriesGone lists PlayerIds where
// UnitsGone or SettlementsGone list numeric ids.
struct TerritoryView {
  PlayerId owner{};
  Vec3d center{0.0};
  double radius = 0.0;
  // One byte is enough because territory_hue works modulo 256: id bytes that add up to 300 give
  // 44.
  std::uint8_t hue = 0;
  bool operator==(const TerritoryView&) const = default;
  template <typename Ar> void serialize(Ar& ar) { ar(owner, center, radius, hue); }
};

// Colour key of an owner's territory: the sum of its id bytes modulo 256.
std::uint8_t territory_hue(const PlayerId& owner);

// Shows a settlement at one of two depths. Foreign gives place, owner and two radii, while Own
// adds population, stock, rates and food, so the choice of alternative decides how much the
// receiver learns.
struct SettlementView {
  // First alternative of the variant and, like Clock, without default member initialisers. A plain
  // local Foreign therefore starts with indeterminate numbers; set all five fields or create it
  // with empty braces.
  struct Foreign {
    std::uint64_t id;
    PlayerId owner;
    Vec3d at;
    // view_rules.hpp holds the same 40 and 140 as kForeignInnerRadius and kForeignOuterRadius.
    // That header includes this one, so a change has to be made in both places by hand.
    float inner_radius;  // always 40
    float outer_radius;  // always 140
    bool operator==(const Foreign&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(id, owner, at, inner_radius, outer_radius); }
  };
  struct RateEntry {
    Resource resource = Resource::Clay;
    float per_day = 0.0f;
    bool operator==(const RateEntry&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(resource, per_day); }
  };
  struct Own {
    std::uint64_t id = 0;
    PlayerId owner{};
    Vec3d at{0.0};
    std::uint32_t population = 0;
    std::uint32_t housing = 0;
    float morale = 0.0f;
    bool simulated = true;
    Stock stock;
    std::uint32_t builders = 0;
    std::uint32_t idle = 0;
    std::vector<RateEntry> rates;
    std::uint32_t food = 0;
    std::uint32_t food_kinds = 0;
    std::uint32_t starving_days = 0;
    bool operator==(const Own&) const = default;
    template <typename Ar>
    void serialize(Ar& ar) {
      ar(id, owner, at, population, housing, morale, simulated, stock, builders, idle, rates, food, food_kinds,
         starving_days);
    }
  };
  std::variant<Foreign, Own> value;

  // Holds a value-initialised Foreign, with id and radii zero, until something is assigned.
  SettlementView() = default;
  // Accepts what the variant itself accepts. The second condition leaves copies and moves of a
  // whole SettlementView to its own constructors, which a forwarding template could otherwise
  // outbid for a non-const argument.
  template <typename T>
    requires std::is_constructible_v<decltype(value), T&&> && (!std::is_same_v<std::remove_cvref_t<T>, SettlementView>)
  SettlementView(T&& v) : value(std::forward<T>(v)) {}  // NOLINT(implicit)
  bool operator==(const SettlementView&) const = default;
  template <typename Ar> void serialize(Ar& ar) { ar(value); }
};

struct NavCell {
  std::array<Vec3d, 4> corners{};
  bool walkable = false;
  bool operator==(const NavCell&) const = default;
  template <typename Ar> void serialize(Ar& ar) { ar(corners, walkable); }
};

struct PrepStage {
  bool ready = false;
  std::uint64_t done = 0;
  // Zero until set, so code that computes done / total has to handle a total of 0.
  std::uint64_t total = 0;
  bool operator==(const PrepStage&) const = default;
  template <typename Ar> void serialize(Ar& ar) { ar(ready, done, total); }
};

// Keeps its position in single precision: the four floats take 16 bytes, where one Vec3d alone
// takes 24.
struct WeatherMark {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  float rain = 0.0f;
  bool operator==(const WeatherMark&) const = default;
  template <typename Ar> void serialize(Ar& ar) { ar(x, y, z, rain); }
};

struct VeinAmount {
  std::uint64_t vein = 0;
  std::uint32_t remaining = 0;
  bool operator==(const VeinAmount&) const = default;
  template <typename Ar> void serialize(Ar& ar) { ar(vein, remaining); }
};

enum class GamePhase : std::uint8_t { Lobby, Running };

struct ReportedView {
  Vec3d center{0.0};
  double zoom = 0.0;
  bool operator==(const ReportedView&) const = default;
  template <typename Ar> void serialize(Ar& ar) { ar(center, zoom); }
};

struct PlayerListEntry {
  PlayerId identity{};
  std::string name;
  bool ready = false;
  // Optional because a default ReportedView would look like a real view centred on the origin; the
  // same goes for home below.
  std::optional<ReportedView> view;
  std::optional<Vec3d> home;
  std::uint8_t loading = 0;
  bool operator==(const PlayerListEntry&) const = default;
  template <typename Ar> void serialize(Ar& ar) { ar(identity, name, ready, view, home, loading); }
};

struct GuildMember {
  PlayerId identity{};
  std::string name;
  bool operator==(const GuildMember&) const = default;
  template <typename Ar> void serialize(Ar& ar) { ar(identity, name); }
};

struct Guild {
  std::uint64_t id = 0;
  std::string name;
  PlayerId founder{};
  std::vector<GuildMember> members;
  // Invited players are listed by text alone, without the PlayerId a member carries, so an invite
  // cannot be matched by identity.
  std::vector<std::string> invites;
  bool operator==(const Guild&) const = default;
  template <typename Ar> void serialize(Ar& ar) { ar(id, name, founder, members, invites); }
};

// Runs from most recent to longest ago, Online being 0 and Older 6. A new step in the middle
// renumbers the later ones, and the kEnumCount at the end of this header must grow with it.
enum class LastSeen : std::uint8_t { Online, Day, Week, Fortnight, Month, Year, Older };

// From the seconds since the last connection (none: no record of it).
LastSeen last_seen_for(bool online, std::optional<std::uint64_t> seconds_ago);

struct VillageSummary {
  std::string name;
  Vec3d at{0.0};
  std::uint32_t inhabitants = 0;
  std::uint8_t level = 1;
  bool capital = false;
  bool operator==(const VillageSummary&) const = default;
  template <typename Ar> void serialize(Ar& ar) { ar(name, at, inhabitants, level, capital); }
};

// "{player}ia" for the capital's settlement, "Colonia {town hall id % 1000}" otherwise.
std::string village_name(std::string_view player_name, bool capital, std::uint64_t town_hall_id);

struct PlayerDirectoryRow {
  PlayerId identity{};
  std::string name;
  bool online = false;
  LastSeen last_seen = LastSeen::Older;
  std::optional<std::string> guild;
  std::vector<VillageSummary> villages;
  std::uint32_t inhabitants = 0;
  double years = 0.0;
  bool operator==(const PlayerDirectoryRow&) const = default;
  template <typename Ar> void serialize(Ar& ar) { ar(identity, name, online, last_seen, guild, villages, inhabitants, years); }
};

// A list of ids; the tag keeps the variants of the same shape apart.
template <int Tag>
struct IdList {
  // What the numbers refer to depends on the alias: units in UnitsGone, trees in TreesFelled.
  // Lists with different tags do not convert into one another, so one cannot be sent as the other
  // by mistake.
  std::vector<std::uint64_t> ids;
  bool operator==(const IdList&) const = default;
  template <typename Ar> void serialize(Ar& ar) { ar(ids); }
};

// One text; the tag keeps the variants of the same shape apart.
template <int Tag>
struct TextMsg {
  std::string text;
  bool operator==(const TextMsg&) const = default;
  template <typename Ar> void serialize(Ar& ar) { ar(text); }
};

// A message without content, whose arrival is all it says. Without the tag, UnitsReset,
// VeinsReset, BuildingsReset and FelledTreesReset would be one type listed four times, and the
// variant could not tell from a value which one was meant.
template <int Tag>
struct Marker : core::serial::Unit {};

// To add a message, define its type here and append it to the variant below. If it is a Marker,
// IdList or TextMsg, give it its variant index as template argument, which also keeps it distinct
// from its siblings.
struct ServerMsg {
  struct Clock {  // no default member initialisers: see ClientMsg
    double game_time;
    double speed;
    bool operator==(const Clock&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(game_time, speed); }
  };
  struct PlayerList {
    GamePhase phase = GamePhase::Lobby;
    std::vector<PlayerListEntry> players;
    std::uint32_t needed = 0;
    std::uint32_t capacity = 0;
    bool operator==(const PlayerList&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(phase, players, needed, capacity); }
  };
  struct GameStarted {
    double game_time = 0.0;
    bool operator==(const GameStarted&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(game_time); }
  };
  struct Pong {
    std::uint64_t value = 0;
    bool operator==(const Pong&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(value); }
  };
  using UnitsReset = Marker<4>;
  struct Units {
    // Full records, not changes: a unit comes with its complete route, load and task, so a
    // receiver can replace what it held under the same id.
    std::vector<UnitRecord> records;
    bool operator==(const Units&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(records); }
  };
  using UnitsGone = IdList<6>;
  using VeinsReset = Marker<7>;
  struct VeinAmounts {
    std::vector<VeinAmount> amounts;
    bool operator==(const VeinAmounts&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(amounts); }
  };
  using VeinsExhausted = IdList<9>;
  using BuildingsReset = Marker<10>;
  struct Buildings {
    std::vector<BuildingRecord> records;
    bool operator==(const Buildings&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(records); }
  };
  using BuildingsGone = IdList<12>;
  using FelledTreesReset = Marker<13>;
  using TreesFelled = IdList<14>;
  using TreesRegrown = IdList<15>;
  using PlacementRejected = TextMsg<16>;
  struct TerritoryAssigned {
    Vec3d center{0.0};
    double radius = 0.0;
    bool operator==(const TerritoryAssigned&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(center, radius); }
  };
  struct Territories {
    std::vector<TerritoryView> views;
    bool operator==(const Territories&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(views); }
  };
  struct TerritoriesGone {
    std::vector<PlayerId> owners;
    bool operator==(const TerritoriesGone&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(owners); }
  };
  struct Settlements {
    // Each view picks its own alternative, so one message can mix Own and Foreign settlements.
    std::vector<SettlementView> views;
    bool operator==(const Settlements&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(views); }
  };
  using SettlementsGone = IdList<21>;
  struct NavRegionCells {
    std::vector<NavCell> cells;
    bool operator==(const NavRegionCells&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(cells); }
  };
  struct WorldPrepProgress {
    // The type fixes the number of stages at four; another count is a different message for both
    // sides.
    std::array<PrepStage, 4> stages{};
    bool operator==(const WorldPrepProgress&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(stages); }
  };
  using Kicked = TextMsg<24>;
  struct GuildState {
    std::optional<Guild> guild;
    bool operator==(const GuildState&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(guild); }
  };
  struct GuildInvitation {
    std::string guild;
    std::string from;
    bool operator==(const GuildInvitation&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(guild, from); }
  };
  using GuildNotice = TextMsg<27>;
  struct ChatMessage {
    ChatLogLine line;
    bool operator==(const ChatMessage&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(line); }
  };
  struct ChatHistory {
    std::vector<ChatLogLine> lines;
    bool operator==(const ChatHistory&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(lines); }
  };
  struct PlayerDirectory {
    std::vector<PlayerDirectoryRow> rows;
    bool operator==(const PlayerDirectory&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(rows); }
  };
  using Notice = TextMsg<31>;
  using BalanceJson = TextMsg<32>;
  using CommandReply = TextMsg<33>;
  struct CameraTo {
    std::string name;
    Vec3d at{0.0};
    bool operator==(const CameraTo&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(name, at); }
  };
  struct WeatherMarks {
    // May be empty with a meaning: apply_weather_command clears its list when it gets no rain
    // value, and otherwise keeps at most four marks.
    std::vector<WeatherMark> marks;
    bool operator==(const WeatherMarks&) const = default;
    template <typename Ar> void serialize(Ar& ar) { ar(marks); }
  };

  // The order is the wire format: Clock is 0, UnitsReset 4, Kicked 24, WeatherMarks 35. Inserting,
  // removing or swapping a type shifts the tags of others, so new ones belong at the end. The
  // number in Marker<4> or IdList<21> repeats this position by hand and has to stay equal to it.
  std::variant<Clock, PlayerList, GameStarted, Pong, UnitsReset, Units, UnitsGone, VeinsReset, VeinAmounts,
               VeinsExhausted, BuildingsReset, Buildings, BuildingsGone, FelledTreesReset, TreesFelled, TreesRegrown,
               PlacementRejected, TerritoryAssigned, Territories, TerritoriesGone, Settlements, SettlementsGone,
               NavRegionCells, WorldPrepProgress, Kicked, GuildState, GuildInvitation, GuildNotice, ChatMessage,
               ChatHistory, PlayerDirectory, Notice, BalanceJson, CommandReply, CameraTo, WeatherMarks>
      value;

  // Starts as a Clock with both fields 0, so an unset message is not empty: it is a valid one with
  // tag 0.
  ServerMsg() = default;
  // Guarded in the same way as the SettlementView constructor. Passing ServerMsg::Pong{7} gives a
  // message with index 3 that holds 7.
  template <typename T>
    requires std::is_constructible_v<decltype(value), T&&> && (!std::is_same_v<std::remove_cvref_t<T>, ServerMsg>)
  ServerMsg(T&& v) : value(std::forward<T>(v)) {}  // NOLINT(implicit)
  bool operator==(const ServerMsg&) const = default;
  template <typename Ar> void serialize(Ar& ar) { ar(value); }
};

// The frame body: the tag byte, then the variant's fields.
core::Result<std::vector<std::uint8_t>> encode_server_message(const ServerMsg& msg);
// Encodes straight behind a length prefix, ready for the stream.
core::Result<std::vector<std::uint8_t>> encode_server_frame(const ServerMsg& msg);
// The frame body encoded in `scratch` (valid until its next use); a body above
// the frame limit is an error.
core::Result<std::span<const std::uint8_t>> encode_server_body(const ServerMsg& msg, core::serial::Writer& scratch);
// Expects the body as encode_server_message or encode_server_body produces it, tag byte first.
// Strip the length prefix of encode_server_frame beforehand, or its first byte is taken for the
// tag.
core::Result<ServerMsg> decode_server_message(std::span<const std::uint8_t> body);

}  // namespace quarn::protocol

namespace quarn::core::serial {
// Must equal the number of enumerators, so it changes together with the enum.
template <>
inline constexpr std::uint32_t kEnumCount<protocol::GamePhase> = 2;
// Seven steps, so the highest valid index is 6.
template <>
inline constexpr std::uint32_t kEnumCount<protocol::LastSeen> = 7;
}  // namespace quarn::core::serial
