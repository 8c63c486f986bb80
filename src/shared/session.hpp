#pragma once
// The client's view of its running game, written by the network pump (and
// `home` by the capital placement): own territory and capital, the last player
// list, the join's world data, everyone's territories and settlements, the
// own id and role. `net_text` says why the last connection ended; it is none
// throughout a live session. Everything but `net_text` and `spectator` is
// cleared when a connection is refused or ends.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quarn/protocol/handshake.hpp"
#include "quarn/protocol/server_msg.hpp"
#include "quarn/protocol/types.hpp"

namespace quarn::game {

struct TerritoryCircle {
  protocol::Vec3d center{0.0};
  double radius = 0.0;
  bool operator==(const TerritoryCircle&) const = default;
};

struct PlayersInfo {
  std::vector<protocol::PlayerListEntry> rows;
  std::uint32_t needed = 0;
  std::uint32_t capacity = 0;
  bool started = false;
};

struct WelcomeInfo {
  std::uint64_t seed = 0;
  double time_scale = 0.0;
  std::uint32_t max_players = 0;
  std::uint32_t min_players = 0;
  std::uint32_t start_day = 0;
  std::uint32_t start_month = 0;
  bool has_password = false;
  bool late_join = false;
};

struct PlayerIdHash {
  std::size_t operator()(const protocol::PlayerId& id) const noexcept;
};

// What a session keeps of the server's lists at most: a server cannot grow the
// client without bound. Rows beyond are dropped (and logged once a session).
inline constexpr std::size_t kMaxTerritories = 4096;
inline constexpr std::size_t kMaxSettlements = 65536;
inline constexpr std::size_t kMaxPlayerRows = 4096;

// When the server of the running session was last heard from (the engine's
// elapsed seconds), written by the network pump.
struct ServerHeard {
  double at = 0.0;
};

struct Session {
  std::optional<TerritoryCircle> territory;
  std::optional<protocol::Vec3d> home;
  std::optional<PlayersInfo> players;
  std::optional<std::string> net_text;
  std::optional<WelcomeInfo> welcome;
  std::unordered_map<protocol::PlayerId, protocol::TerritoryView, PlayerIdHash> territories;
  std::unordered_map<std::uint64_t, protocol::SettlementView::Own> own_settlements;
  std::unordered_map<std::uint64_t, protocol::SettlementView::Foreign> foreign_settlements;
  std::optional<protocol::PlayerId> me;
  bool spectator = false;
  std::uint8_t role = 0;  // 0 player, 1 gm, 2 admin, 3 superadmin
  bool over_bounds_logged = false;  // rows were dropped this session (see kMaxTerritories)

  // The play-state rule: in the game once it has started and the player's
  // capital stands (or the player only watches).
  bool ready_to_play() const { return players && players->started && (home || spectator); }
};

}  // namespace quarn::game
